#include "shell/python_json.h"

#include <unicode/utf8.h>

#include <cstdio>
#include <optional>

#include "platform/files.h"
#include "shell/python_float.h"

namespace shell {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void refuse(const JsonDumpsForm& form, const char* what) {
  throw JsonWriteError(std::string(form.subject) + " contiene " + what + ".");
}

void put_string(const std::string& s, std::string& out, const JsonDumpsForm& form) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  out += '"';
  char esc[16];
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) refuse(form, "un texto que no es UTF-8 válido");
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || (form.ensure_ascii && c >= 0x7f && c <= 0xffff)) {
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else if (form.ensure_ascii && c > 0xffff) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      std::snprintf(esc, sizeof esc, "\\u%04x\\u%04x", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
      out += esc;
    } else {
      out.append(s, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  out += '"';
}

void put_value(const Json& j, std::string& out, int depth, const JsonDumpsForm& form) {
  auto newline = [&](int d) {
    out += form.line_end;
    out.append(static_cast<size_t>(form.indent * d), ' ');
  };
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      auto f = python_float(j.get<double>());
      if (!f) refuse(form, "un número no finito");
      out += *f;
      break;
    }
    case Json::value_t::string: put_string(j.get_ref<const std::string&>(), out, form); break;
    case Json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& v : j) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        put_value(v, out, depth + 1, form);
      }
      newline(depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, v] : j.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        put_string(k, out, form);
        out += ": ";
        put_value(v, out, depth + 1, form);
      }
      newline(depth);
      out += '}';
      break;
    }
    default: refuse(form, "un valor que no se puede escribir como JSON");
  }
}

// nlohmann's own tree builder, with a count of the open arrays and objects:
// past the bound the parse stops, so nothing deeper is ever built (its parser
// keeps its states on the heap; only the values would recurse).
class BoundedBuilder {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
  BoundedBuilder(Json& root, std::size_t max_depth) : dom_(root, false), max_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception&) {
    error_at_ = position;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  std::size_t error_at() const { return error_at_; }

 private:
  bool open() {
    if (++depth_ <= max_) return true;
    too_deep_ = true;
    return false;
  }

  Dom dom_;
  std::size_t max_, depth_ = 0, error_at_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::string python_json_dumps(const Json& value, const JsonDumpsForm& form) {
  std::string out;
  put_value(value, out, 0, form);
  return out;
}

JsonRead parse_json(std::string_view text, bool allow_bom, std::size_t max_depth) {
  JsonRead r;
  if (!allow_bom && text.starts_with("\xEF\xBB\xBF")) {
    r.status = JsonRead::Status::not_json;
    return r;
  }
  Json root;
  BoundedBuilder builder(root, max_depth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  if (builder.too_deep()) {
    r.status = JsonRead::Status::too_deep;
  } else if (!ok) {
    r.status = JsonRead::Status::not_json;
    r.byte = builder.error_at();
  } else {
    r.value = std::move(root);
  }
  return r;
}

JsonRead read_json_file(const std::filesystem::path& path, std::size_t max_bytes, bool allow_bom) {
  std::string cause;
  platform::ReadRefusal why = platform::ReadRefusal::none;
  std::optional<std::string> bytes = platform::read_regular_file(path, cause, max_bytes, &why);
  if (bytes) return parse_json(*bytes, allow_bom);
  JsonRead r;
  r.cause = std::move(cause);
  switch (why) {
    case platform::ReadRefusal::missing: r.status = JsonRead::Status::missing; break;
    case platform::ReadRefusal::not_regular: r.status = JsonRead::Status::not_a_file; break;
    case platform::ReadRefusal::too_large: r.status = JsonRead::Status::too_large; break;
    default: r.status = JsonRead::Status::unreadable; break;
  }
  return r;
}

std::string json_read_failure(const JsonRead& r) {
  using S = JsonRead::Status;
  switch (r.status) {
    case S::ok: return {};
    case S::missing:
    case S::unreadable: return "No se pudo leer el archivo: " + r.cause + ".";
    case S::not_a_file: return "No es un archivo normal.";
    case S::too_large: return "El archivo es demasiado grande.";
    case S::too_deep:
      return "El contenido anida listas u objetos a más de " + std::to_string(JSON_MAX_DEPTH) + " niveles.";
    case S::not_json: break;
  }
  if (r.byte == 0) return "El contenido no es JSON válido.";
  return "El contenido no es JSON válido o no es texto UTF-8 (error cerca del byte " + std::to_string(r.byte) + ").";
}

}  // namespace shell
