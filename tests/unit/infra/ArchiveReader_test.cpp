// The RAR reader over the test writer's archives: what it lists and extracts is what was stored, and a
// member over the limit, a cut archive or a file that is no RAR fails.
#include "infra/archive/ArchiveReader.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "RarArmazenado.h"
#include "TempDir.h"

using kestrova::archive::ArchiveError;
using kestrova::archive::ArchiveReader;

namespace {

// Writes the bytes as given and returns the path, so a test can pass the result straight to
// ArchiveReader.
std::filesystem::path grava(const kestrova::test::TempDir& dir, const std::string& nome,
                            const std::string& bytes) {
    const auto p = dir / nome;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// Reads the whole file as bytes; a missing file reads as empty.
std::string le(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(ArchiveReader, ReadsWhatTheStoredRarWriterWrote) {
    kestrova::test::TempDir dir;
    std::string binario;
    // 31 is odd, so every run of 256 bytes holds each byte value once, and the member is over 64
    // KiB.
    for (int i = 0; i < 70000; ++i)
        binario += static_cast<char>(i * 31 % 256);
    const std::vector<std::pair<std::string, std::string>> membros{
        {"leiame.txt", "Kestrova\r\natualizacao\r\n"}, {"pasta\\programa.exe", binario}, {"vazio", ""}};
    // The members hold text with CRLF, a name with a backslash, and an empty member; each is
    // checked in the order it was stored.
    ArchiveReader leitor(grava(dir, "a.rar", kestrova::teste::rarArmazenado(membros)));
    for (std::size_t i = 0; i < membros.size(); ++i) {
        SCOPED_TRACE(membros[i].first);
        const auto entrada = leitor.next();
        ASSERT_TRUE(entrada);
        EXPECT_TRUE(entrada->regularFile);
        EXPECT_EQ(entrada->size, static_cast<std::int64_t>(membros[i].second.size()));
        const auto alvo = dir / ("saida" + std::to_string(i));
        // The limit equals the member size exactly, so an equal size is accepted.
        leitor.extractTo(alvo, membros[i].second.size());
        EXPECT_EQ(le(alvo), membros[i].second);
    }
    // After the last member, next() returns an empty result rather than throwing.
    EXPECT_FALSE(leitor.next());
}

TEST(ArchiveReader, RefusesOversizeDamagedAndForeignFiles) {
    kestrova::test::TempDir dir;
    const std::string conteudo(5000, 'k');
    const std::string rar = kestrova::teste::rarArmazenado({{"a.txt", conteudo}});
    {
        ArchiveReader leitor(grava(dir, "limite.rar", rar));
        ASSERT_TRUE(leitor.next());
        // A limit one byte below the size throws.
        EXPECT_THROW(leitor.extractTo(dir / "limite", conteudo.size() - 1), ArchiveError);
    }
    {
        // Cut inside the member's data, as an interrupted copy would leave it.
        const std::string danificado = rar.substr(0, rar.size() - 100);
        ArchiveReader leitor(grava(dir, "danificado.rar", danificado));
        ASSERT_TRUE(leitor.next());
        EXPECT_THROW(leitor.extractTo(dir / "danificado", conteudo.size()), ArchiveError);
    }
    // A ZIP header with padding: the constructor or the first next() must throw.
    const auto estranho = grava(dir, "zip.rar", std::string("PK\x03\x04", 4) + std::string(200, '\0'));
    EXPECT_THROW(
        {
            ArchiveReader leitor(estranho);
            leitor.next();
        },
        ArchiveError);
}
