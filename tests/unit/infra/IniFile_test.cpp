#include "infra/ini/IniFile.h"

#include <gtest/gtest.h>

using kestrova::ini::IniFile;

TEST(IniFile, ReadsWindowsFileWithBlanksInKeysAndAnyCase) {
    auto ini = IniFile::parse("\xEF\xBB\xBF; comment\r\n[IBGERENCIA]\r\nPATH IB = C:\\DriveZVK\\GERENCIA.ZVK\r\n"
                              "[Outro]\r\nx=1\r\n");
    EXPECT_EQ(ini.get("ibgerencia", "path ib"), "C:\\DriveZVK\\GERENCIA.ZVK");
    EXPECT_EQ(ini.get("IBGERENCIA", "x", "none"), "none");
    EXPECT_EQ(ini.get("outro", "X"), "1");
    EXPECT_FALSE(ini.find("Nada", "PATH IB").has_value());
}

TEST(IniFile, SetKeepsOtherLinesAndAddsSections) {
    auto ini = IniFile::parse("[A]\r\n; keep me\r\nk=1\r\n\r\n[B]\r\nz=2\r\n");
    ini.set("a", "K", "9");
    ini.set("A", "novo", "x");
    ini.set("C", "c", "3");
    auto again = IniFile::parse(ini.text());
    EXPECT_EQ(again.get("A", "k"), "9");
    EXPECT_EQ(again.get("A", "novo"), "x");
    EXPECT_EQ(again.get("B", "z"), "2");
    EXPECT_EQ(again.get("C", "c"), "3");
    EXPECT_NE(ini.text().find("; keep me"), std::string::npos);
}
