#pragma once
// Hand-made BIFF8 streams in OLE2 containers written by libgsf, for records
// and damage that no spreadsheet program writes on request (FILEPASS, split
// strings, lying counts, cut records).
#include <glib-object.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

struct Biff {
  Bytes out;

  static void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  static void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
  }
  static void put_double(Bytes& b, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    put32(b, static_cast<std::uint32_t>(bits));
    put32(b, static_cast<std::uint32_t>(bits >> 32));
  }
  // Latin-1 text as 8-bit characters.
  static Bytes narrow(const std::string& latin1) { return Bytes(latin1.begin(), latin1.end()); }
  // UTF-16 code units, little-endian.
  static Bytes wide(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) put16(b, c);
    return b;
  }
  // XLUnicodeString of 8-bit characters.
  static Bytes xl_string(const std::string& latin1) {
    Bytes b;
    put16(b, static_cast<unsigned>(latin1.size()));
    b.push_back(0);
    for (char c : latin1) b.push_back(static_cast<std::uint8_t>(c));
    return b;
  }
  static Bytes cell(unsigned row, unsigned col, unsigned xf) {
    Bytes b;
    put16(b, row);
    put16(b, col);
    put16(b, xf);
    return b;
  }

  std::size_t size() const { return out.size(); }
  void rec(unsigned type, const Bytes& data) {
    put16(out, type);
    put16(out, static_cast<unsigned>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  void bof(unsigned kind, unsigned version = 0x0600) {
    Bytes d;
    put16(d, version);
    put16(d, kind);
    put16(d, 0);
    put16(d, 0);
    put32(d, 0);
    put32(d, 0);
    rec(0x0809, d);
  }
  void eof() { rec(0x000A, {}); }
  // XF records: 16 plain ones, then one per extra format id.
  void xfs(const std::vector<unsigned>& formats) {
    std::vector<unsigned> all(16, 0);
    all.insert(all.end(), formats.begin(), formats.end());
    for (unsigned f : all) {
      Bytes d;
      put16(d, 0);
      put16(d, f);
      d.resize(20, 0);
      rec(0x00E0, d);
    }
  }
  // Returns where the sheet's offset goes, to patch once it is known.
  std::size_t boundsheet(const std::string& name, unsigned kind = 0) {
    Bytes d;
    put32(d, 0);
    d.push_back(0);
    d.push_back(static_cast<std::uint8_t>(kind));
    d.push_back(static_cast<std::uint8_t>(name.size()));
    d.push_back(0);
    for (char c : name) d.push_back(static_cast<std::uint8_t>(c));
    std::size_t at = out.size() + 4;
    rec(0x0085, d);
    return at;
  }
  void patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// Writes `streams` (name, bytes) as an OLE2 compound file.
inline void write_ole(const std::filesystem::path& path, const std::vector<std::pair<std::string, Bytes>>& streams) {
  GError* err = nullptr;
  GsfOutput* file = gsf_output_stdio_new(path.c_str(), &err);
  if (!file) throw std::runtime_error("gsf_output_stdio_new");
  GsfOutfile* ole = gsf_outfile_msole_new(file);
  for (const auto& [name, bytes] : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(child, bytes.size(), bytes.data());
    gsf_output_close(child);
    g_object_unref(child);
  }
  gsf_output_close(GSF_OUTPUT(ole));  // also closes the file
  g_object_unref(ole);
  g_object_unref(file);
}

}  // namespace testsupport
