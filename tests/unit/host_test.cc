#include <gtest/gtest.h>

#include "host/cafile.h"
#include "host/console.h"
#include "host/version.h"
#include "platform/codepage.h"
#include "platform/testsupport.h"
#include "tests/unit/scratch_dir.h"
#include "tests/unit/test_paths.h"

namespace {

constexpr std::uint64_t Version(std::uint16_t a, std::uint16_t b, std::uint16_t c,
                                std::uint16_t d) {
  return static_cast<std::uint64_t>(a) << 48 | static_cast<std::uint64_t>(b) << 32 |
         static_cast<std::uint64_t>(c) << 16 | d;
}

TEST(VersionText, FormatsLowEightBitsOfEachPart) {
  EXPECT_EQ(FormatVersion(Version(1, 2, 3, 4)), "1.02.03.04");
  EXPECT_EQ(FormatVersion(Version(1, 0, 0, 0)), "1.00.00.00");
  EXPECT_EQ(FormatVersion(0), "0.00.00.00");
  EXPECT_EQ(FormatVersion(Version(256, 1000, 300, 99)), "0.232.44.99");
  // The top bit of the low half must not leak into the high half.
  EXPECT_EQ(FormatVersion(Version(1, 2, 32768 + 5, 65535)), "1.02.05.255");
  EXPECT_EQ(VersionLine("P", Version(1, 0, 0, 0)), "P wersja 1.00.00.00");
  EXPECT_EQ(VersionLine("", 0), " wersja 0.00.00.00");
  EXPECT_EQ(UserAgentText("Kestrun", Version(1, 2, 3, 4)), "Kestrun/1.02.03.04");
}

TEST(VersionResource, UsesTheFirstOfTwoTranslations) {
  TProductIdentity info;
  ASSERT_TRUE(ReadVersionInfo(SiblingProgram("vr_two"), info));
  EXPECT_GT(info.BlockSize, 0);
  EXPECT_EQ(info.ProductName, "Pierwszy");
  EXPECT_EQ(info.ProductUrl, "https://one.example.org/");
  EXPECT_EQ(info.LegalCopyright, "Copyright (C) One");
  // The product version, not the file version (9.9.9.9).
  EXPECT_EQ(info.ProductVersion, Version(1, 2, 32768, 1000));
  EXPECT_EQ(FormatVersion(info.ProductVersion), "1.02.00.232");
  FreeVersionInfo(info.Block, info.BlockSize);
  EXPECT_EQ(info.BlockSize, 0);
  FreeVersionInfo(info.Block, info.BlockSize);  // a second release is harmless
  EXPECT_EQ(info.ProductName, "Pierwszy");      // the texts are copies
}

TEST(VersionResource, MissingValueStaysEmpty) {
  TProductIdentity info;
  ASSERT_TRUE(ReadVersionInfo(SiblingProgram("vr_nourl"), info));
  EXPECT_EQ(info.ProductName, "BezUrl");
  EXPECT_EQ(info.ProductUrl, "");
  EXPECT_EQ(info.LegalCopyright, "Copyright (C) 2026 Lumkarey");
  EXPECT_EQ(FormatVersion(info.ProductVersion), "0.01.00.44");
}

TEST(VersionResource, ProgramWithoutResourceGivesEmptyIdentity) {
  TProductIdentity info;
  info.ProductName = "stale";
  EXPECT_FALSE(ReadVersionInfo(SiblingProgram("vr_none"), info));
  EXPECT_EQ(info.BlockSize, 0);
  EXPECT_EQ(info.ProductName, "");
  EXPECT_EQ(info.ProductVersion, 0u);
  EXPECT_FALSE(ReadVersionInfo(SiblingProgram("no_such_program"), info));
  EXPECT_EQ(VersionLine(info.ProductName, info.ProductVersion), " wersja 0.00.00.00");
}

// "Połączenie niemożliwe" in Windows-1250 and in code page 852.
const char kCp1250Text[] =
    "Po\xB3\xB9"
    "czenie niemo\xBFliwe";
const char kCp852Text[] =
    "Po\x88\xA5"
    "czenie niemo\xBEliwe";

// KESTRUN_CA_FILE is judged before any connection: unreadable, or holding
// no certificate, it is refused then, not as an untrusted server later.
TEST(CaFile, ANameThatHoldsNoCertificateIsToldAtOnce) {
  SavedVariable saved(kCaFileVariable);
  ScratchDir dir;
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string bytes;
    TCaFileSetting want;
  } cases[] = {
      // The marker across the reading's 16 KB pieces.
      {"bundle.pem", std::string(16370, '#') + "\n" + pem, TCaFileSetting::Usable},
      {"key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n", TCaFileSetting::NoCertificates},
      {"empty.pem", "", TCaFileSetting::NoCertificates},
  };
  for (const auto& c : cases) {
    WriteAll(dir / c.name, c.bytes);
    plat::testing::SetEnvironment(kCaFileVariable, dir / c.name);
    std::string path;
    EXPECT_EQ(CaFileFromEnvironment(path), c.want) << c.name;
    EXPECT_EQ(path, dir / c.name);
  }
  plat::testing::SetEnvironment(kCaFileVariable, dir / "missing.pem");
  std::string path;
  EXPECT_EQ(CaFileFromEnvironment(path), TCaFileSetting::Unreadable);
}

// The program's texts reach the console as the same letters, whatever the
// system's ANSI code page (under wine that follows the locale).
TEST(CodePage, TheProgramsTextsKeepTheirLettersOnAnyConsole) {
  for (const char* text : {"Połączenie niemożliwe", "Artykuł wysłano", "Błąd serwera:"})
    EXPECT_EQ(ConsoleText(AnsiText(text)), ConvertCodePage(text, plat::kCpUtf8, plat::kCpOemCp));
}

TEST(CodePage, Windows1250ToConsole852IsExact) {
  EXPECT_EQ(ConvertCodePage(kCp1250Text, 1250, 852), kCp852Text);
  EXPECT_EQ(ConvertCodePage(kCp852Text, 852, 1250), kCp1250Text);
  EXPECT_EQ(ConvertCodePage(AnsiText("Połączenie niemożliwe"), 1250, 852), kCp852Text);
  EXPECT_EQ(ConvertCodePage("Kestrun/1.02 <a@b.invalid>", 1250, 852), "Kestrun/1.02 <a@b.invalid>");
  EXPECT_EQ(ConvertCodePage("", 1250, 852), "");
  EXPECT_EQ(TextToWide("", 1250), u"");
}

TEST(CodePage, EveryWindows1250CharacterSurvivesUtf8) {
  std::string all;
  for (int c = 1; c < 256; ++c) {
    if (c != 0x81 && c != 0x83 && c != 0x88 && c != 0x90 && c != 0x98)
      all.push_back(static_cast<char>(c));
  }
  std::string utf8 = ConvertCodePage(all, 1250, plat::kCpUtf8);
  EXPECT_EQ(ConvertCodePage(utf8, plat::kCpUtf8, 1250), all);
  EXPECT_EQ(ConvertCodePage("\xA3\xB9\x8C\x9F\x80\x84\x94", 1250, plat::kCpUtf8), "ŁąŚź€„”");
  EXPECT_EQ(TextToWide("\xF0\x9F\x98\x80", plat::kCpUtf8), u"\U0001F600");
  EXPECT_EQ(ConvertCodePage("\xF0\x9F\x98\x80", plat::kCpUtf8, 1250),
            "??");  // no such character in 1250
}

TEST(CodePage, MissingCharacterIsReplacedNotLost) {
  // Code page 852 has no typographic quotes: each becomes one replacement
  // byte, and the text around it survives.
  std::string out = ConvertCodePage(AnsiText("„To”"), 1250, 852);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.substr(1, 2), "To");
  EXPECT_NE(out[0], '\0');
  EXPECT_EQ(TextToWide(AnsiText("„ż”"), 1250), u"\u201E\u017C\u201D");
}

}  // namespace
