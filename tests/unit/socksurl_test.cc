// KESTRUN_SOCKS values: what each form gives, and what is refused.
#include "host/socksurl.h"

#include <gtest/gtest.h>

namespace {

TSocksUrl Parsed(const std::string& text) {
  TSocksUrl url;
  std::string error;
  EXPECT_TRUE(ParseSocksUrl(text, url, error)) << text << ": " << error;
  return url;
}

std::string Refusal(const std::string& text) {
  TSocksUrl url;
  std::string error;
  EXPECT_FALSE(ParseSocksUrl(text, url, error)) << text;
  return error;
}

TEST(SocksUrl, EachForm) {
  TSocksUrl u = Parsed("socks5://proxy.example");
  EXPECT_EQ(u.Level, "5");
  EXPECT_EQ(u.Host, "proxy.example");
  EXPECT_EQ(u.Port, "1080");
  EXPECT_FALSE(u.HasUser);

  u = Parsed("SOCKS5://jan:tajne@127.0.0.5:9050/");
  EXPECT_EQ(u.Level, "5");
  EXPECT_EQ(u.User, "jan");
  EXPECT_EQ(u.Password, "tajne");
  EXPECT_TRUE(u.HasUser);
  EXPECT_EQ(u.Host, "127.0.0.5");
  EXPECT_EQ(u.Port, "9050");

  // Percent-decoded, and a raw "@" in the password is taken as typed.
  u = Parsed("socks5://j%C3%B3zef:p%40ss:w@rd@h:1");
  EXPECT_EQ(u.User, "j\xC3\xB3zef");
  EXPECT_EQ(u.Password, "p@ss:w@rd");
  EXPECT_EQ(u.Host, "h");

  u = Parsed("socks4://news@10.0.0.1");
  EXPECT_EQ(u.Level, "4");
  EXPECT_EQ(u.User, "news");
  u = Parsed("socks4a://gw:1081");
  EXPECT_EQ(u.Level, "4A");
  EXPECT_EQ(u.User, "");
  EXPECT_EQ(u.Port, "1081");
  u = Parsed("socks5://u:@h");  // an empty password is a password
  EXPECT_TRUE(u.HasUser);
  EXPECT_EQ(u.Password, "");
}

// An IPv6 proxy in brackets: the socket is given the address without them.
TEST(SocksUrl, Ipv6InBrackets) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    const char* endpoint;
  } cases[] = {
      {"socks5://[::1]:1080", "::1", "1080", "[::1]:1080"},
      {"socks5://[::1]", "::1", "1080", "[::1]:1080"},
      {"socks5://u:p@[2001:db8::5]:9050/", "2001:db8::5", "9050", "[2001:db8::5]:9050"},
      {"socks4://news@[::ffff:10.0.0.1]", "::ffff:10.0.0.1", "1080", "[::ffff:10.0.0.1]:1080"},
      {"socks4a://[fe80::1%eth0]:1081", "fe80::1%eth0", "1081", "[fe80::1%eth0]:1081"},
      {"socks5://[fe80::1%25eth0]:1081", "fe80::1%eth0", "1081", "[fe80::1%eth0]:1081"},
      {"socks5://10.0.0.1:1080", "10.0.0.1", "1080", "10.0.0.1:1080"},
  };
  for (const Case& c : cases) {
    TSocksUrl u = Parsed(c.text);
    EXPECT_EQ(u.Host, c.host) << c.text;
    EXPECT_EQ(u.Port, c.port) << c.text;
    EXPECT_EQ(SocksEndpoint(u), c.endpoint) << c.text;
  }
}

TEST(SocksUrl, Refusals) {
  EXPECT_EQ(Refusal("proxy:1080"), "expected socks5://, socks4:// or socks4a://");
  EXPECT_EQ(Refusal("http://proxy"), "unknown scheme \"http\"");
  EXPECT_EQ(Refusal("socks5://"), "no host");
  EXPECT_EQ(Refusal("socks5://:1080"), "no host");
  for (const char* port : {"", "0", "65536", "10x"}) {
    EXPECT_EQ(Refusal(std::string("socks5://h:") + port), "bad port (a number from 1 to 65535)");
  }
  EXPECT_EQ(Refusal("socks5://h/path"), "a path is not allowed");
  EXPECT_EQ(Refusal("socks5://user@h"), "a SOCKS 5 user needs a password (user:password@)");
  EXPECT_EQ(Refusal("socks5://:pw@h"), "empty user name");
  EXPECT_EQ(Refusal("socks4://u:p@h"), "SOCKS 4 takes a user id, not a password");
  EXPECT_EQ(Refusal("socks5://u%zz:p@h"), "bad percent escape in the user part");
  EXPECT_EQ(Refusal("socks5://u:p%4@h"), "bad percent escape in the user part");
  EXPECT_EQ(Refusal("socks4://a%00b@h"), "a user id cannot hold a 0 byte");
  EXPECT_EQ(Refusal("socks5://" + std::string(256, 'u') + ":p@h"),
            "user name or password longer than 255 bytes");
  const char* kBadHost = "bad host (a name, an IPv4 address or an IPv6 address in brackets)";
  EXPECT_EQ(Refusal("socks5://a b"), kBadHost);
  EXPECT_EQ(Refusal("socks5://::1"), kBadHost);  // brackets keep the port apart
  EXPECT_EQ(Refusal("socks5://2001:db8::1:1080"), kBadHost);
  EXPECT_EQ(Refusal("socks5://[::1"), "no \"]\" after the IPv6 address");
  EXPECT_EQ(Refusal("socks5://[::1%25lo]"),
            "a zone (\"%name\") belongs to a link-local address (fe80::) only");
  EXPECT_EQ(Refusal("socks5://[::1]1080"), "only \":port\" may follow the \"]\"");
  EXPECT_EQ(Refusal("socks5://[::1]:"), "bad port (a number from 1 to 65535)");
  EXPECT_EQ(Refusal("socks5://[::1]:0"), "bad port (a number from 1 to 65535)");
  EXPECT_EQ(Refusal("socks5://[127.0.0.1]:1080"), "not an IPv6 address in the brackets");
  EXPECT_EQ(Refusal("socks5://[proxy]"), "not an IPv6 address in the brackets");
}

// However the value is mistyped, the password is never quoted back.
TEST(SocksUrl, RefusalsNeverShowThePassword) {
  for (const char* value :
       {"socks5://jan:sekret1", "jan:sekret1@proxy/socks5://x", "socks5://jan:sekret1@",
        "socks5://jan@sekret1 x", "socks5://sekret1 x", "socks5:/jan:sekret1@h",
        "socks4://jan:sekret1@h", "socks5://jan:sekret1@h:port"}) {
    std::string error = Refusal(value);
    EXPECT_FALSE(error.empty()) << value;
    EXPECT_EQ(error.find("sekret1"), std::string::npos) << value << ": " << error;
  }
}

}  // namespace
