// The one reading of recipient texts and the one header writer: the
// mailboxes found in what users type, the pieces named when nothing can be
// sent for them, and Python's readers finding exactly those mailboxes in the
// written header.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/mail_headers.h"
#include "shell/plain_mail.h"
#include "support/support.h"

namespace {

using V = std::vector<std::string>;

struct Case {
  std::string text;
  V addresses;  // the mailboxes found, in order
  V unread;     // the pieces named
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"", {}, {}},
      {"Jefe Área", {}, {"Jefe Área"}},
      {";jefe@x.test", {"jefe@x.test"}, {}},
      {"ana@x.test; luis@x.test", {"ana@x.test", "luis@x.test"}, {}},
      {"a@x.test;b@x.test", {"a@x.test", "b@x.test"}, {}},
      {"\"Pérez, Ana\" <ana@x.test>, luis@x.test", {"ana@x.test", "luis@x.test"}, {}},
      // An escaped quote or a backslash in a quoted name.
      {"\"Ana \\\"la Jefa\\\" Ruiz\" <copia@x.test>", {"copia@x.test"}, {}},
      {"\"C:\\\\Ventas\" <t9@x.test>", {"t9@x.test"}, {}},
      // Blanks, a tab, or names between mailboxes: every one is a mailbox.
      {"a@x.test b@x.test", {"a@x.test", "b@x.test"}, {}},
      {"a@x.test\tb@x.test", {"a@x.test", "b@x.test"}, {}},
      {"Ana <a@x.test> Luis <b@x.test>", {"a@x.test", "b@x.test"}, {}},
      // A piece the parser can read only in part gives nothing, and is named.
      {"a@x.test | b@x.test", {}, {"a@x.test | b@x.test"}},
      {"a@x.test | b@x.test, c@x.test", {"c@x.test"}, {"a@x.test | b@x.test"}},
      {"ana maria@x.test", {}, {"ana maria@x.test"}},
      {"ana maria@x.test, b@x.test", {"b@x.test"}, {"ana maria@x.test"}},
      {"a@b@c.test", {}, {"a@b@c.test"}},
      {"jefe", {}, {"jefe"}},
      // Unclosed brackets, quotes and comments.
      {"<a@x.test, b@x.test", {"a@x.test", "b@x.test"}, {}},
      {"\"abc, d@x.test", {}, {"\"abc, d@x.test"}},
      {"(abc, d@x.test", {}, {"(abc, d@x.test"}},
      {"a@x.test (Ana, oculta@x.test", {}, {"a@x.test (Ana, oculta@x.test"}},
      {"a@x.test \", oculta@x.test", {}, {"a@x.test \", oculta@x.test"}},
      {"\"ana maria\"@x.test", {"\"ana maria\"@x.test"}, {}},
      {"Equipo: ana@x.test, bea@y.test;", {"ana@x.test", "bea@y.test"}, {}},
      {"maría@ñandú.example", {"maría@ñandú.example"}, {}},
      {"a@x.test,, b@x.test, ", {"a@x.test", "b@x.test"}, {}},
      // Line and paragraph separators part addresses, never join them; in a
      // quoted name they are a blank.
      {"c2@x.test\u2028Bcc: otro@x.test", {"c2@x.test", "otro@x.test"}, {}},
      {"c2@x.test\u2029c3@x.test\u0085c4@x.test", {"c2@x.test", "c3@x.test", "c4@x.test"}, {}},
      {"\"Ana\u2028Ruiz\" <ana@x.test>", {"ana@x.test"}, {}},
      // Quotes a local part does not need are dropped, as readers do.
      {"\"ana\"@x.test", {"ana@x.test"}, {}},
      {"\"a\\\"b\"@x.test", {"\"a\\\"b\"@x.test"}, {}},
      {"a(c)@x.test", {"a@x.test"}, {}},
      {"a@x.test (Jefa, área)", {"a@x.test"}, {}},
      {"=?utf-8?q?Jos=C3=A9?= <j@x.test>", {"j@x.test"}, {}},
      {"<a@x.test>", {"a@x.test"}, {}},
      {"Ana <a@x.test>>", {"a@x.test"}, {}},
      {"Ana <<a@x.test>", {"a@x.test"}, {}},
      // What common readers do not find as the address typed is named.
      {"Ana <@r.test:a@x.test>", {}, {"Ana <@r.test:a@x.test>"}},
      {"a@[127.0.0.1]", {}, {"a@[127.0.0.1]"}},
      {"a.@x.test", {}, {"a.@x.test"}},
      {"Ana@x <b@x.test>", {}, {"Ana@x <b@x.test>"}},
      // An address a reader would decode to another one, a domain with no
      // ASCII form (or one that loses a label), an empty local part.
      {"=?utf-8?q?a?=@x.test", {}, {"=?utf-8?q?a?=@x.test"}},
      {"\"=?utf-8?q?a?=\"@x.test", {}, {"\"=?utf-8?q?a?=\"@x.test"}},
      {"a@ñ-.test, b@x.test", {"b@x.test"}, {"a@ñ-.test"}},
      {"a@\U0001F600.test", {}, {"a@\U0001F600.test"}},
      {"a@\u00ad.test", {}, {"a@\u00ad.test"}},
      {"\"\"@x.test", {}, {"\"\"@x.test"}},
      // White space outside ASCII, which readers drop from an address.
      {"é\u00a0a@x.test", {}, {"é\u00a0a@x.test"}},
      // The "@" of a mailbox found inside quotes parts no domain.
      {"\"@\">\\[é-é>\"[\u2028[[\" <b@y.test>", {}, {"\"@\">\\[é-é>\"[ [[\" <b@y.test>"}},
      // Quoted words of a local part joined as readers join them.
      {"\"a\".b@x.test", {"a.b@x.test"}, {}},
      {"a.\"b c\"@x.test", {"\"a.b c\"@x.test"}, {}},
  };
  return c;
}

TEST(AddressReading, MailboxesAndNamedPieces) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text);
    const shell::AddressReading r = shell::read_address_list(c.text);
    V found, unread;
    for (const auto& b : r.mailboxes) found.push_back(b.address);
    for (const auto& u : r.unread) {
      unread.push_back(u.text);
      EXPECT_EQ(u.why, "no es una dirección de correo válida");
    }
    EXPECT_EQ(found, c.addresses);
    EXPECT_EQ(unread, c.unread);
  }
  // The sender text gives one mailbox or none.
  EXPECT_EQ(shell::read_sender(""), "");
  EXPECT_EQ(shell::read_sender(" Ana <a@x.test> "), "a@x.test");
  EXPECT_EQ(shell::read_sender("envios@ñandú.example"), "envios@ñandú.example");
  EXPECT_EQ(shell::read_sender("a@x.test b@x.test"), std::nullopt);
  EXPECT_EQ(shell::read_sender("ana maria@x.test"), std::nullopt);
  // Names come back decoded and unquoted.
  auto r = shell::read_address_list("\"Ana \\\"la Jefa\\\" Ruiz\" <copia@x.test>, \"C:\\\\Ventas\" <t9@x.test>");
  ASSERT_EQ(r.mailboxes.size(), 2u);
  EXPECT_EQ(r.mailboxes[0].name, "Ana \"la Jefa\" Ruiz");
  EXPECT_EQ(r.mailboxes[1].name, "C:\\Ventas");
}

// The written header, read by Python's two readers, names exactly the
// mailboxes found: with and without UTF-8 headers.
TEST(AddressReading, WrittenHeaderReadsBackAsTheMailboxesFound) {
  nlohmann::json input = nlohmann::json::array();
  std::vector<V> expected;
  for (bool utf8 : {false, true})
    for (const Case& c : cases()) {
      const auto r = shell::read_address_list(c.text);
      if (r.mailboxes.empty()) continue;
      input.push_back({{"utf8", utf8}, {"header", shell::mailbox_header("Cc", r.mailboxes, utf8)}});
      V e;
      for (const auto& b : r.mailboxes) e.push_back(utf8 ? b.address : shell::ascii_domain_address(b.address));
      expected.push_back(e);
    }
  auto out = testsupport::python(R"(
import email, email.policy, email.utils, json, sys
cases = json.load(sys.stdin)
res = []
for c in cases:
    raw = c["header"] + "\r\n"
    old = email.message_from_string(raw, policy=email.policy.compat32)
    new = email.message_from_string(raw, policy=email.policy.default)
    res.append({"compat": [a for n, a in email.utils.getaddresses(old.get_all("Cc", []))],
                "default": [a.addr_spec for a in new["Cc"].addresses],
                "defects": [type(d).__name__ for d in new["Cc"].defects],
                "longest": max(len(l) for l in c["header"].split("\r\n"))})
print(json.dumps(res))
)",
                                 {}, input.dump());
  ASSERT_EQ(out.status, 0) << out.err;
  const auto res = nlohmann::json::parse(out.out);
  ASSERT_EQ(res.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(input[i]["header"].get<std::string>());
    EXPECT_EQ(res[i]["compat"].get<V>(), expected[i]);
    EXPECT_EQ(res[i]["default"].get<V>(), expected[i]);
    // A UTF-8 local part is a defect to Python's reader by nature: such an
    // address is written only under SMTPUTF8.
    const bool utf8_local = std::any_of(expected[i].begin(), expected[i].end(),
                                        [](const std::string& a) { return shell::needs_smtputf8(a); });
    if (!utf8_local) {
      EXPECT_TRUE(res[i]["defects"].empty()) << res[i]["defects"];
    }
    EXPECT_LE(res[i]["longest"].get<int>(), 78);
  }
}

// The shell's own mails come from the same writer: an internationalised
// sender domain in punycode, a Message-ID at it, and a sender name that
// looks like an encoded word shown as typed.
TEST(AddressReading, PlainMailUsesTheOneWriter) {
  const std::string m = shell::plain_text_message(
      {shell::PlainHeader::mailboxes("From", {{"=?utf-8?q?Falso?=", "envios@ñandú.example"}}),
       shell::PlainHeader::mailboxes("To", {{"", "envios@ñandú.example"}}),
       shell::PlainHeader::subject("Código de recuperación - Varlinde")},
      "cuerpo", "envios@ñandú.example");
  EXPECT_EQ(m.find("ñ"), std::string::npos) << "7-bit headers";
  EXPECT_NE(m.find("@xn--and-6ma2c.example>\r\n"), std::string::npos) << m;
  auto out = testsupport::python(R"(
import email, email.policy, json, sys
m = email.message_from_string(sys.stdin.read(), policy=email.policy.default)
print(json.dumps([m["From"].addresses[0].display_name, str(m["To"]), str(m["Subject"]), str(m["Message-ID"])]))
)",
                                 {}, m);
  ASSERT_EQ(out.status, 0) << out.err;
  const auto r = nlohmann::json::parse(out.out);
  EXPECT_EQ(r[0], "=?utf-8?q?Falso?=");
  EXPECT_EQ(r[1], "envios@xn--and-6ma2c.example");
  EXPECT_EQ(r[2], "Código de recuperación - Varlinde");
  EXPECT_NE(r[3].get<std::string>().find("@xn--and-6ma2c.example>"), std::string::npos) << r[3];
}

}  // namespace
