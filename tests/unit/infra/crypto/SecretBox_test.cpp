/*
 * Checks SecretBox end to end. Sealed values open back to the same text, carry a sealed:v1: prefix
 * and differ on every seal, and text without that prefix passes through open unchanged. Tampered,
 * foreign, truncated, malformed or unknown-version values are refused with a SecretError whose
 * message never holds the secret. The key file must exist, have kKeySize bytes and be closed to
 * group and others. Each test gets its own folder from mkdtemp, which TearDown removes with
 * everything in it.
 */
#include "infra/crypto/SecretBox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using kestrova::crypto::SecretBox;
using kestrova::crypto::SecretError;
namespace fs = std::filesystem;

namespace {

class SecretBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string modelo = (fs::temp_directory_path() / "kestrova-box-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the buffer itself, which is why a writable std::string
        // buffer is passed.
        m_dir = ::mkdtemp(modelo.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path key() const { return SecretBox::defaultKeyFile(m_dir); }
    fs::path m_dir;
};

// Keeps the permission bits only (07777) so they compare straight against 0600; st starts zeroed
// and the stat result is not checked.
unsigned modo(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST_F(SecretBoxTest, RoundTripAndClearValuesPassThrough) {
    auto box = SecretBox::loadOrCreate(key());
    EXPECT_EQ(modo(key()), 0600u);
    EXPECT_EQ(fs::file_size(key()), SecretBox::kKeySize);

    for (const std::string& segredo :
         std::vector<std::string>{"senha do certificado", "", "Ação € 123", std::string(5000, 'x')}) {
        SCOPED_TRACE(segredo.substr(0, 20));
        auto selado = box.seal(segredo);
        EXPECT_EQ(selado.rfind("sealed:v1:", 0), 0u);
        // For the empty secret, find("") would match at 0, so a byte that must not appear is
        // looked for instead, keeping the check meaningful.
        EXPECT_EQ(selado.find(segredo.empty() ? "\x01" : segredo), std::string::npos);
        EXPECT_NE(box.seal(segredo), selado); // a fresh nonce every time
        EXPECT_EQ(box.open(selado), segredo);
        // The same key file opens it in another process.
        EXPECT_EQ(SecretBox::load(key()).open(selado), segredo);
    }
    // Values without the prefix, the empty one included, come back from open unchanged.
    EXPECT_EQ(box.open("senha-em-claro"), "senha-em-claro");
    EXPECT_EQ(box.open(""), "");
    EXPECT_FALSE(SecretBox::isSealed("senha-em-claro"));
}

TEST_F(SecretBoxTest, TamperedOrForeignValuesAreRefusedWithoutShowingTheSecret) {
    auto box = SecretBox::loadOrCreate(key());
    const std::string segredo = "segredo-que-nao-aparece";
    auto selado = box.seal(segredo);

    std::string alterado = selado;
    // Changes a character five from the end, inside the payload: 'A' becomes 'B', anything else
    // becomes 'A', so it always changes.
    char& c = alterado[alterado.size() - 5];
    c = c == 'A' ? 'B' : 'A';
    fs::path outraChave = m_dir / "outra.key";
    // A second key created on its own in the same folder, for the wrong-key case.
    auto outra = SecretBox::loadOrCreate(outraChave);

    struct Case {
        const char* nome;
        std::string valor;
        const SecretBox* caixa;
    } cases[] = {
        {"tampered", alterado, &box},
        {"wrong key", selado, &outra},
        {"truncated", selado.substr(0, 20), &box},
        {"not base64", "sealed:v1:%%%%", &box},
        {"unknown version", "sealed:v9:" + selado.substr(10), &box},
    };
    for (const auto& x : cases) {
        SCOPED_TRACE(x.nome);
        try {
            x.caixa->open(x.valor);
            ADD_FAILURE() << "opened";
        } catch (const SecretError& e) {
            // Only the message is checked here; an open that succeeds reaches ADD_FAILURE instead.
            EXPECT_EQ(std::string(e.what()).find(segredo), std::string::npos);
        }
    }
}

TEST_F(SecretBoxTest, KeyFileRules) {
    // load never creates a key, so a missing file throws.
    EXPECT_THROW(SecretBox::load(key()), SecretError); // missing
    SecretBox::loadOrCreate(key());
    const std::string original = [&] {
        std::ifstream in(key(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    SecretBox::loadOrCreate(key()); // an existing key is never replaced
    {
        std::ifstream in(key(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
    }

    ::chmod(key().c_str(), 0640);
    // After chmod 0640 the group may read the key: load must refuse and its message must suggest
    // chmod 600.
    try {
        SecretBox::load(key());
        ADD_FAILURE() << "a key readable by the group was accepted";
    } catch (const SecretError& e) {
        EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
    }
    ::chmod(key().c_str(), 0400);
    // 0400 is owner-only, so the key is accepted even though it cannot be written.
    EXPECT_NO_THROW(SecretBox::load(key()));

    fs::path curta = m_dir / "curta.key";
    // Five bytes with correct permissions: refused for its size alone.
    std::ofstream(curta) << "curta";
    ::chmod(curta.c_str(), 0600);
    EXPECT_THROW(SecretBox::load(curta), SecretError);

    // The parent folder does not exist; loadOrCreate throws rather than creating it.
    EXPECT_THROW(SecretBox::loadOrCreate(m_dir / "nao" / "existe.key"), SecretError);
}
