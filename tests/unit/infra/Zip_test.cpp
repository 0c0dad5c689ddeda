// The ZIP wrapper: what goes in comes out byte for byte, an archive packed again keeps the entries it
// had unless they are packed again, and a failure leaves the earlier archive whole with no temporary
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"
#include "infra/archive/Zip.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

// Creates the parent folders first and writes in binary, so NUL and high bytes reach the file
// unchanged; it returns the path so a call can serve inline as an entry's source.
fs::path grava(const fs::path& p, const std::string& conteudo) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << conteudo;
    return p;
}

// Makes 70000 bytes, past 65535, with every byte value including zero; byte i is the low 8 bits of
// i*7919, e.g. i=1 gives 7919 = 30*256+239, so byte 239.
std::string binario() {
    std::string s;
    for (int i = 0; i < 70000; ++i)
        s += static_cast<char>((i * 7919) & 0xFF);
    return s;
}

// Lists a single folder level, sorted, so a test can check that nothing besides the archive was
// left there.
std::vector<std::string> arquivosDa(const fs::path& pasta) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta))
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

} // namespace

TEST(Zip, GuardaListaELeDeVolta) {
    test::TempDir d("zip");
    const std::map<std::string, std::string> arquivos = {
        {"xml_proc/3524-nfe.xml", "<nfeProc>Ação</nfeProc>"},
        {"xml_proc/Canc/3524-can.xml", "<procEventoNFe/>"},
        {"xml_proc/vazio.xml", ""},
        {"xml_proc/bin.dat", binario()},
        {"xml_proc/Março ção.xml", "nome acentuado"},
    };
    std::vector<archive::ZipEntry> entradas;
    for (const auto& [nome, conteudo] : arquivos)
        entradas.push_back({nome, grava(d / ("origem/" + std::to_string(entradas.size())), conteudo)});
    const fs::path zip = d / "saida" / "A_2024_Dez_NFE.zip";
    fs::create_directories(zip.parent_path());

    archive::writeZip(zip, entradas);

    std::vector<std::string> nomes;
    for (const auto& e : entradas)
        nomes.push_back(e.name);
    // The listing must come back in the order the entries were given to writeZip.
    EXPECT_EQ(archive::listZip(zip), nomes);
    const auto lidos = archive::readZip(zip);
    // Checks the count first, so an extra entry fails even when every expected name is found.
    ASSERT_EQ(lidos.size(), arquivos.size());
    for (const auto& [nome, conteudo] : arquivos) {
        SCOPED_TRACE(nome);
        ASSERT_EQ(lidos.count(nome), 1u);
        // Compares with == inside EXPECT_TRUE so a mismatch of the 70000-byte entry does not dump
        // binary text into the failure message.
        EXPECT_TRUE(lidos.at(nome) == conteudo) << "conteúdo diferente";
    }
    // The output folder must hold just the archive, with no other file left by the write.
    EXPECT_EQ(arquivosDa(zip.parent_path()), std::vector<std::string>{"A_2024_Dez_NFE.zip"});
}

TEST(Zip, DeNovoMantemOuSubstituiAsEntradasAntigas) {
    struct Caso {
        const char* nome;
        bool manter;
        std::map<std::string, std::string> esperado;
    };
    const Caso casos[] = {
        {"acrescenta: a antiga fica, a repetida é trocada", true, {{"ação.xml", "a1"}, {"b.xml", "b2"}, {"c.xml", "c2"}}},
        {"refaz: só as novas", false, {{"b.xml", "b2"}, {"c.xml", "c2"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        test::TempDir d("zip");
        const fs::path zip = d / "m.zip";
        // First archive: ação.xml=a1, b.xml=b1; second call: b.xml=b2, c.xml=c2. With manter the
        // result is a1, b2, c2; without it only b2, c2.
        archive::writeZip(zip, {{"ação.xml", grava(d / "1/a.xml", "a1")}, {"b.xml", grava(d / "1/b.xml", "b1")}});
        archive::writeZip(zip, {{"b.xml", grava(d / "2/b.xml", "b2")}, {"c.xml", grava(d / "2/c.xml", "c2")}},
                          c.manter);
        // readZip returns a name-to-content map, so equality also rules out leftover entries.
        EXPECT_EQ(archive::readZip(zip), c.esperado);
    }
}

TEST(Zip, FalhaDeixaOArquivoAnteriorInteiroESemTemporario) {
    struct Caso {
        const char* nome;
        bool estragaAnterior; // the archive already there is not a ZIP
        std::vector<std::pair<std::string, std::string>> entradas; // name, source under the folder
    };
    const Caso casos[] = {
        {"origem ausente", false, {{"x.xml", "x.xml"}, {"falta.xml", "nao-existe.xml"}}},
        {"nome repetido", false, {{"x.xml", "x.xml"}, {"x.xml", "x.xml"}}},
        {"nome vazio", false, {{"", "x.xml"}}},
        {"anterior danificado", true, {{"x.xml", "x.xml"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        test::TempDir d("zip");
        // Only src/x.xml exists; the "falta.xml" case points its source at a file that is not
        // there.
        grava(d / "src/x.xml", "novo");
        fs::create_directories(d / "out");
        const fs::path zip = d / "out" / "m.zip";
        std::string anterior;
        // The earlier archive is either plain text or a real ZIP from writeZip; its bytes are kept
        // so they can be compared after the failed write.
        if (c.estragaAnterior) {
            anterior = "isto não é um zip";
            grava(zip, anterior);
        } else {
            archive::writeZip(zip, {{"velho.xml", grava(d / "velho.xml", "velho")}});
            std::ifstream in(zip, std::ios::binary);
            anterior.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::vector<archive::ZipEntry> entradas;
        for (const auto& [nome, origem] : c.entradas)
            entradas.push_back({nome, d / "src" / origem});

        // Passing true keeps earlier entries, which makes writeZip read the earlier archive, so
        // the damaged case fails even though its entry is valid.
        EXPECT_THROW(archive::writeZip(zip, entradas, true), archive::ZipError);

        std::ifstream in(zip, std::ios::binary);
        // The target must still hold the earlier bytes exactly: a failed write must not touch it.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), anterior);
        // The folder must hold only m.zip, so the failed write leaves no other file beside it.
        EXPECT_EQ(arquivosDa(d / "out"), std::vector<std::string>{"m.zip"});
    }
}

TEST(Zip, LeituraDeArquivoQueNaoEZipFalhaComONome) {
    test::TempDir d("zip");
    // The file begins with the bytes "PK" yet is not an archive; listing it must fail with the
    // file name in the message.
    const fs::path p = grava(d / "falso.zip", "PK mas não é");
    try {
        archive::listZip(p);
        FAIL() << "sem erro";
    } catch (const archive::ZipError& e) {
        EXPECT_NE(std::string(e.what()).find("falso.zip"), std::string::npos) << e.what();
    }
}
