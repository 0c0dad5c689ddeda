#include "infra/ini/IniFile.h"

#include <gtest/gtest.h>

using kestrova::ini::IniFile;

TEST(IniFile, ReadsWindowsFileWithBlanksInKeysAndAnyCase) {
    auto ini =
        IniFile::parse("\xEF\xBB\xBF; comment\r\n[IBGERENCIA]\r\nPATH IB = C:\\DriveZVK\\GERENCIA.ZVK\r\n"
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

TEST(IniFile, SetNeverChangesAnotherKey) {
    auto ini = IniFile::parse("[A]\r\nk=1\r\n\r\n[C]\r\nc=3\r\n");
    ini.set("", "global", "g"); // outside any section: before the first header
    ini.set("D", "d", "4");
    ini.set("", "outra", "o");
    auto again = IniFile::parse(ini.text());
    EXPECT_EQ(again.get("", "global"), "g");
    EXPECT_EQ(again.get("", "outra"), "o");
    EXPECT_FALSE(again.find("A", "global").has_value());
    EXPECT_EQ(again.get("A", "k"), "1");
    EXPECT_EQ(again.get("D", "d"), "4");

    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"A", "k", "1\r\nPATH IB=C:\\outra.gdb"},
        {"A", "k", "1\rx"},
        {"A\n[B]", "k", "1"},
        {" A", "k", "1"},
        {"A", "", "1"},
        {"A", "a=b", "1"},
        {"A", "[x", "y]"},
        {"A", ";k", "1"},
        {"A", "k ", "1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "/" + c.value);
        EXPECT_THROW(ini.set(c.section, c.key, c.value), std::invalid_argument);
    }
    EXPECT_EQ(IniFile::parse(ini.text()).text(), again.text());
}

// U+FEFF is a legal first character of a key; only one byte-order mark in front of the file is the
// file's own. A key that begins with one, written first in the file, must read back whole.
TEST(IniFile, KeyBeginningWithByteOrderMarkReadsBack) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* nome;
        std::string texto; // file before the key is set
        std::string secao;
    } casos[] = {
        {"empty file, top section", "", ""},
        {"file with its own mark, top section", bom + "[A]\r\nk=1\r\n", ""},
        {"top section before a header", "x=1\r\n[A]\r\nk=1\r\n", ""},
        {"named section", "[A]\r\nk=1\r\n", "A"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto ini = IniFile::parse(c.texto);
        ini.set(c.secao, bom + "chave", "v");
        const auto relido = IniFile::parse(ini.text());
        EXPECT_EQ(relido.get(c.secao, bom + "chave", "ausente"), "v");
        EXPECT_FALSE(relido.find(c.secao, "chave").has_value());
        EXPECT_EQ(IniFile::parse(relido.text()).text(), relido.text());
    }
    // A file that starts with two marks: the second belongs to the first key.
    const auto duas = IniFile::parse(bom + bom + "chave=v\r\n");
    EXPECT_EQ(duas.get("", bom + "chave", "ausente"), "v");
    EXPECT_EQ(IniFile::parse(duas.text()).text(), duas.text());
    // A plain file with a mark loses only the mark.
    EXPECT_EQ(IniFile::parse(bom + "chave=v\r\n").get("", "chave"), "v");
}
