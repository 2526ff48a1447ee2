// The packer's own checks, on their own: the server and page that the upload job may name, and the
// member names that the archive gives its files.
#include <gtest/gtest.h>

#include <string>

#include "tools/jobtar/jobtar.h"

namespace {

TEST(Packer, SiteIsSafe) {
  const struct {
    const char* site;
    bool safe;
  } cases[] = {
      {"localhost", true},
      {"www.example-1.cat", true},
      {"serveis_interns.local", true},
      {"127.0.0.1", true},
      {"[::1]", true},
      {"[fe80::1:2]", true},
      {"[::ffff:192.0.2.1]", true},
      {"", false},
      {".example.cat", false},  // would read as an option or a bare suffix
      {"-example.cat", false},
      {"example.cat:8080", false},  // the port has a key of its own
      {"user@example.cat", false},
      {"example.cat/page", false},
      {"example cat", false},
      {"example.cat\r\nHost: other", false},
      {"exempl\x82.cat", false},
      {"[]", false},
      {"[::1", false},
      {"::1]", false},
      {"[fe80::1%eth0]", false},
      {"[::1]:80", false},
      {"[g::1]", false},
      // Of the right characters, but no IPv6 address.
      {"[1.2.3.4]", false},
      {"[:]", false},
      {"[...]", false},
      {"[1::2::3]", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[::1.2.3]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteIsSafe(c.site), c.safe) << '"' << c.site << '"';
}

TEST(Packer, PageIsSafe) {
  const struct {
    const char* page;
    bool safe;
  } cases[] = {
      {"/", true},
      {"/proves/factsrv.php", true},
      {"/rebre?nif=B12345678&tipus=xml", true},
      {"/amb%20espai", true},
      {"/~usuari/", true},
      {"", false},
      {"proves/factsrv.php", false},
      {"http://other/", false},
      {"/amb espai", false},
      {"/amb\ttab", false},
      {"/linia\r\nHost: other", false},
      {"/pagina#tros", false},
      {"/a\\b", false},
      {"/del\x7f", false},
      {"/p\x85gina", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PageIsSafe(c.page), c.safe) << '"' << c.page << '"';
}

TEST(Packer, MemberName) {
  const struct {
    const char* path;
    const char* member;
  } cases[] = {
      {"/dades/DOCUMENT/2025/F1.XML", "dades/DOCUMENT/2025/F1.XML"},
      {"dades/F1.XML", "dades/F1.XML"},
      {"//dades///F1.XML", "dades/F1.XML"},
      {"/./dades/./F1.XML", "dades/F1.XML"},
      {"/dades/2025/../F1.XML", "dades/F1.XML"},
      {"/../../etc/passwd", "etc/passwd"},
      {"/dades/../../../F1.XML", "F1.XML"},
      {"/dades/F1.XML/..", "dades"},
      {"/dades/...", "dades/..."},
      {"/dades/..x/F1.XML", "dades/..x/F1.XML"},
      {"/dades/Fa\xC3\xA7"
       "ana 1.xml",
       "dades/Fa\xC3\xA7"
       "ana 1.xml"},
      {"/", ""},
      {"..", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MemberName(c.path), c.member) << '"' << c.path << '"';
}

TEST(Packer, IdempotencyKey) {
  const std::string r = "0123456789abcdef0123456789abcdef";
  const std::string long_name(70, 'A');
  const struct {
    std::string archive;
    std::string key;
  } cases[] = {
      {"C:\\TMP\\\\QX3ZK0P7.TAR", "QX3ZK0P7.TAR-" + r},
      {"/var/lib/jobfact/tmp/QX3ZK0P7.TAR", "QX3ZK0P7.TAR-" + r},
      // Every byte that could end, escape or split the quoted header value is written as %HH.
      {"/t/A B\"%\x87;.TAR", "A%20B%22%25%87%3B.TAR-" + r},
      // A long name is cut to 64 characters, never inside a %HH.
      {"/t/" + long_name, std::string(64, 'A') + "-" + r},
      {"/t/" + std::string(62, 'A') + " B", std::string(62, 'A') + "-" + r},
      {"", "-" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(IdempotencyKey(c.archive, r), c.key) << c.archive;
}

}  // namespace
