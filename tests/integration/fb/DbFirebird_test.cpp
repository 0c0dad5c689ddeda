// The Firebird layer against a real engine (embedded, or the server in server mode).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fb/FbTestEnv.h"
#include "infra/fb/Connection.h"
#include "infra/fb/EventWatcher.h"
#include "infra/fb/FirebirdError.h"
#include "infra/fb/Generators.h"
#include "infra/fb/Statement.h"
#include "infra/fb/Transaction.h"

using namespace kestrova;
using kestrova::test::TempDir;

namespace {

// Each test gets a fresh database file in its own temporary folder, holding an empty committed
// table T whose columns cover text, a binary blob, two scaled numerics, bigint, date, time,
// timestamp and double.
class DbFirebird : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto t = test::fbTarget(why);
        // Server mode without KESTROVA_FB_SERVER gives no target, so the test is skipped with the
        // reason instead of failing.
        if (!t) GTEST_SKIP() << why;
        m_target = *t;
        // The fixture holds the TempDir, so the database file stays on disk until teardown, after
        // every connection of the test is gone.
        m_dir = std::make_unique<TempDir>("kestrova-fb");
        m_params = m_target.params(m_dir->path() / "teste.fdb");
        // create makes the file. This connection and its transaction end when SetUp returns, so
        // every test starts from a committed, empty T.
        auto c = fb::Connection::create(m_params);
        fb::Transaction tx(c);
        tx.execute("CREATE TABLE T (ID INTEGER, TXT VARCHAR(60), MEMO BLOB SUB_TYPE 0 SEGMENT SIZE 80, "
                   "QTD NUMERIC(18,2), QTD4 NUMERIC(15,4), BIG BIGINT, DT DATE, HR TIME, TS TIMESTAMP, "
                   "REAL_ DOUBLE PRECISION)");
        tx.commit();
    }
    // Each call opens a separate attachment to the same file, which lets a test play both the
    // program and the ERP.
    fb::Connection connect() { return fb::Connection::attach(m_params); }

    test::FbTarget m_target;
    std::unique_ptr<TempDir> m_dir;
    fb::ConnectParams m_params;
};

TEST_F(DbFirebird, AccentsRoundTripAsWin1252AndOtherCharactersAreRefused) {
    auto c = connect();
    fb::Transaction tx(c);
    const std::string text = "AÇÃO é não € — “ ” ß ÿ";
    std::string longText;
    // 3000 lines give a memo far longer than the column's declared segment size of 80, so the blob
    // path must handle long values.
    for (int i = 0; i < 3000; ++i)
        longText += "Observação nº " + std::to_string(i) + " – çãõ\n";
    tx.execute("INSERT INTO T (ID, TXT, MEMO) VALUES (?, ?, ?)", {1, text, longText});

    // The OCTETS cast returns the stored bytes unconverted, showing the column's real encoding
    // rather than text decoded back.
    auto row = tx.queryOne("SELECT TXT, MEMO, CAST(TXT AS VARCHAR(60) CHARACTER SET OCTETS) AS RAW FROM T");
    // Column lookup ignores case: "txt" and "Memo" find TXT and MEMO.
    EXPECT_EQ(row["txt"].asText(), text);
    EXPECT_EQ(row["Memo"].asText(), longText);
    // What the ERP reads: one WIN1252 byte per character.
    EXPECT_EQ(row["RAW"].asText(), std::string("A\xC7\xC3O \xE9 n\xE3o \x80 \x97 \x93 \x94 \xDF \xFF"));

    // Each case pairs a value with the character the error message has to name.
    struct Case {
        const char* value;
        const char* named;
    } refused[] = {{"ok ✓", "✓"}, {"Ωmega", "Ω"}, {"emoji 😀", "😀"}};
    for (const auto& k : refused) {
        SCOPED_TRACE(k.value);
        try {
            // The transaction stays usable after each refused insert, since the loop and the final
            // count keep using it.
            tx.execute("INSERT INTO T (ID, TXT) VALUES (?, ?)", {2, std::string(k.value)});
            FAIL() << "no error";
        } catch (const fb::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(k.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("WIN1252"), std::string::npos) << e.what();
        }
        // Also as a blob.
        EXPECT_THROW(tx.execute("INSERT INTO T (ID, MEMO) VALUES (?, ?)", {2, std::string(k.value)}),
                     fb::UsageError);
    }
    // Neither the TXT nor the MEMO attempts left a row behind.
    EXPECT_EQ(tx.queryOne("SELECT COUNT(*) FROM T WHERE ID = 2").at(0).asInt(), 0);
}

TEST_F(DbFirebird, EveryParameterKindRoundTrips) {
    auto c = connect();
    fb::Transaction tx(c);
    // A leap day, so the date must come back as February 29.
    const fb::Date d{2024, 2, 29};
    const fb::Time h{23, 59, 58, 1234};
    const fb::Timestamp ts{{1999, 12, 31}, {8, 5, 0, 0}};
    tx.execute(
        "INSERT INTO T (ID, TXT, QTD, QTD4, BIG, DT, HR, TS, REAL_) VALUES (?,?,?,?,?,?,?,?,?)",
        {7, "", fb::Decimal::parse("1234.5"), fb::Decimal{-15, 4}, std::int64_t{9000000000}, d, h, ts, 2.5});
    // Text into numeric, date and integer columns is converted by the database.
    tx.execute("INSERT INTO T (ID, QTD, DT, BIG) VALUES (?,?,?,?)", {"8", "0.07", "2023-01-02", nullptr});

    // Ordered by ID: rows[0] is the ID 7 row, rows[1] the ID 8 row.
    auto rows = tx.query("SELECT * FROM T ORDER BY ID");
    ASSERT_EQ(rows.size(), 2u);
    const auto& a = rows[0];
    EXPECT_EQ(a["ID"].asInt(), 7);
    EXPECT_FALSE(a["TXT"].isNull());
    EXPECT_EQ(a["TXT"].asText(), "");
    // MEMO was not in the first insert's column list, so it is NULL.
    EXPECT_TRUE(a["MEMO"].isNull());
    EXPECT_EQ(a["QTD"].asText(), "1234.50");
    EXPECT_EQ(a["QTD4"].asText(), "-0.0015");
    EXPECT_DOUBLE_EQ(a["QTD"].asDouble(), 1234.5);
    EXPECT_EQ(a["BIG"].asInt(), 9000000000);
    EXPECT_EQ(a["DT"].asDate(), d);
    // Time is compared through the stored variant, so all four fields must survive exactly.
    EXPECT_EQ(std::get<fb::Time>(a["HR"].storage()), h);
    EXPECT_EQ(a["TS"].asText(), "1999-12-31 08:05:00");
    EXPECT_DOUBLE_EQ(a["REAL_"].asDouble(), 2.5);
    const auto& b = rows[1];
    EXPECT_EQ(b["ID"].asInt(), 8);
    EXPECT_EQ(b["QTD"].asText(), "0.07");
    EXPECT_EQ(b["DT"].asText(), "2023-01-02");
    EXPECT_TRUE(b["BIG"].isNull());
    // A NULL reads as 0 through asInt.
    EXPECT_EQ(b["BIG"].asInt(), 0);
    // An unknown column name throws rather than reading as null.
    EXPECT_THROW((void)b["NO_SUCH"], fb::UsageError);

    // Wrong number of values, a malformed decimal: refused before anything runs.
    EXPECT_THROW(tx.execute("INSERT INTO T (ID) VALUES (?)", {}), fb::UsageError);
    // A comma as decimal separator is refused.
    EXPECT_THROW(fb::Decimal::parse("1,50"), fb::UsageError);
}

TEST_F(DbFirebird, CommitRetainingIsSeenByTheErpsConnection) {
    auto ours = connect();
    auto erp = connect();
    fb::Transaction tx(ours);
    fb::Transaction erpTx(erp); // started before our commit: read committed still sees it
    tx.execute("INSERT INTO T (ID, TXT) VALUES (1, ?)", {"nota"});
    // Before our commit the ERP's transaction sees no row.
    EXPECT_EQ(erpTx.queryOne("SELECT COUNT(*) FROM T").at(0).asInt(), 0);
    // commitRetaining publishes the insert but keeps the same transaction open, as active()
    // confirms.
    tx.commitRetaining();
    EXPECT_TRUE(tx.active());
    EXPECT_EQ(erpTx.queryOne("SELECT COUNT(*) FROM T").at(0).asInt(), 1);

    // And the other way round: the ERP's commit is seen by our still-open transaction.
    erpTx.execute("INSERT INTO T (ID, TXT) VALUES (2, ?)", {"pedido"});
    erpTx.commit();
    EXPECT_EQ(tx.queryOne("SELECT COUNT(*) FROM T").at(0).asInt(), 2);

    // Rollback retaining drops only the work since the last commit.
    tx.execute("DELETE FROM T");
    // Only the DELETE is undone: the row published at commitRetaining and the ERP's committed row
    // both remain, so the count is 2.
    tx.rollbackRetaining();
    EXPECT_EQ(tx.queryOne("SELECT COUNT(*) FROM T").at(0).asInt(), 2);
}

TEST_F(DbFirebird, UpdateConflictFailsAtOnceAndIsMarkedForRetry) {
    {
        auto c = connect();
        fb::Transaction tx(c);
        tx.execute("INSERT INTO T (ID, TXT) VALUES (1, 'a')");
        tx.commit();
    }
    auto ours = connect();
    auto erp = connect();
    fb::Transaction erpTx(erp);
    // The ERP's uncommitted update holds row 1 for the rest of the conflict check.
    erpTx.execute("UPDATE T SET TXT = 'erp' WHERE ID = 1");
    fb::Transaction tx(ours);
    try {
        tx.execute("UPDATE T SET TXT = ? WHERE ID = 1", {"nos"});
        FAIL() << "no conflict";
    } catch (const fb::FirebirdError& e) {
        EXPECT_TRUE(e.retry()) << e.what();
        EXPECT_TRUE(e.hasCode(335544336) || e.hasCode(335544345) || e.hasCode(335544451)) << e.what();
        EXPECT_NE(e.text().find("update conflicts with concurrent update"), std::string::npos) << e.text();
        EXPECT_NE(e.where().line(), 0u);
    }
    // Returning at all, while the ERP still holds the row, is the no-wait behaviour.
    erpTx.commit();
    // The failed update did not end our transaction: it retries and succeeds once the ERP has
    // committed.
    tx.execute("UPDATE T SET TXT = ? WHERE ID = 1", {"nos"});
    tx.commit();
}

TEST_F(DbFirebird, GeneratorsAdvanceReadAndSet) {
    auto c = connect();
    fb::Transaction tx(c);
    fb::createGenerator(tx, "GERA_TESTE");
    tx.commitRetaining();
    // Step 0 reads without advancing; the default step adds 1 (0 → 1) and step 5 goes from 1 to 6.
    // A lower-case name finds the same generator.
    EXPECT_EQ(fb::generatorValue(tx, "GERA_TESTE", 0), 0);
    EXPECT_EQ(fb::generatorValue(tx, "gera_teste"), 1);
    EXPECT_EQ(fb::generatorValue(tx, "GERA_TESTE", 5), 6);
    // After setting 97, step 0 reads 97 and the next default step gives 98.
    fb::setGenerator(tx, "GERA_TESTE", 97);
    tx.commitRetaining();
    EXPECT_EQ(fb::generatorValue(tx, "GERA_TESTE", 0), 97);
    EXPECT_EQ(fb::generatorValue(tx, "GERA_TESTE"), 98);
    // Generators are outside transactions: a rollback does not give the number back.
    tx.rollbackRetaining();
    EXPECT_EQ(fb::generatorValue(tx, "GERA_TESTE", 0), 98);
    // A name that is not a plain identifier is refused as a UsageError, while a well-formed
    // unknown name reaches the engine and fails as FirebirdError.
    EXPECT_THROW(fb::generatorValue(tx, "X); DROP TABLE T; --"), fb::UsageError);
    EXPECT_THROW(fb::generatorValue(tx, "NAO_EXISTE"), fb::FirebirdError);
}

TEST_F(DbFirebird, EventsArriveAfterCommitRetaining) {
    auto ours = connect();
    auto erp = connect();
    fb::EventWatcher watcher(ours, {"NOTA_NOVA", "OUTRO"});
    // Nothing posted yet: the wait times out with an empty list.
    EXPECT_TRUE(watcher.wait(std::chrono::milliseconds(50)).empty());
    fb::Transaction erpTx(erp);
    erpTx.execute("EXECUTE BLOCK AS BEGIN POST_EVENT 'NOTA_NOVA'; END");
    // A posted but uncommitted event is not delivered.
    EXPECT_TRUE(watcher.wait(std::chrono::milliseconds(100)).empty()); // not committed yet
    erpTx.commitRetaining();
    // Each result is an event name with its count: NOTA_NOVA posted once gives 1, and OUTRO, never
    // posted, is absent.
    auto got = watcher.wait(std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "NOTA_NOVA");
    EXPECT_EQ(got[0].second, 1u);
    // Re-armed: a second post arrives too.
    erpTx.execute("EXECUTE BLOCK AS BEGIN POST_EVENT 'OUTRO'; END");
    erpTx.commitRetaining();
    got = watcher.wait(std::chrono::seconds(5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "OUTRO");
}

TEST_F(DbFirebird, ErrorsCarryTheEngineCodeAndText) {
    auto c = connect();
    fb::Transaction tx(c);
    try {
        tx.execute("SELECT NAO_EXISTE FROM T");
        FAIL();
    } catch (const fb::FirebirdError& e) {
        EXPECT_EQ(e.sqlcode(), -206);
        EXPECT_EQ(e.code(), 335544569); // isc_dsql_error
        EXPECT_NE(e.text().find("NAO_EXISTE"), std::string::npos) << e.text();
        // An error in the statement itself is neither marked for retry nor for reconnect.
        EXPECT_FALSE(e.retry());
        EXPECT_FALSE(e.reconnect());
    }
    try {
        // 61 characters into VARCHAR(60), one over the limit.
        tx.execute("INSERT INTO T (ID, TXT) VALUES (1, ?)", {std::string(61, 'x')});
        FAIL();
    } catch (const fb::FirebirdError& e) {
        EXPECT_EQ(e.sqlstate(), "22001") << e.what(); // string right truncation
    }
}

TEST_F(DbFirebird, ALostAttachmentIsMarkedForReconnect) {
    auto ours = connect();
    auto dba = connect();
    fb::Transaction tx(ours);
    tx.execute("INSERT INTO T (ID) VALUES (1)");
    {
        fb::Transaction kill(dba);
        // Deleting rows of MON$ATTACHMENTS shuts down the other user attachments;
        // CURRENT_CONNECTION keeps this one, and MON$SYSTEM_FLAG = 0 leaves system attachments
        // alone.
        kill.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
                     "MON$SYSTEM_FLAG = 0");
        kill.commit();
    }
    try {
        tx.commitRetaining();
        FAIL() << "commit on a shut-down attachment";
    } catch (const fb::FirebirdError& e) {
        EXPECT_TRUE(e.reconnect()) << e.what();
    }
    fb::Transaction check(dba);
    // The insert made on the lost attachment was never committed, so T is still empty.
    EXPECT_EQ(check.queryOne("SELECT COUNT(*) FROM T").at(0).asInt(), 0);
}

TEST(DbFirebirdAttach, MissingFileOrNonDatabaseFailsAndNothingIsCreated) {
    KESTROVA_FB_TARGET_OR_SKIP(target);
    TempDir dir("kestrova-fb");
    const auto missing = dir / "nao_existe.fdb";
    EXPECT_THROW(fb::Connection::attach(target.params(missing)), fb::FirebirdError);
    // attach must not create the missing file.
    EXPECT_FALSE(std::filesystem::exists(missing));

    const auto notDb = dir / "texto.fdb";
    {
        std::ofstream out(notDb);
        out << "isto não é um banco de dados\n";
    }
    ::chmod(notDb.c_str(), 0666);
    // The sizes compared before and after show that attach and create left the file untouched.
    auto before = std::filesystem::file_size(notDb);
    EXPECT_THROW(fb::Connection::attach(target.params(notDb)), fb::FirebirdError);
    EXPECT_EQ(std::filesystem::file_size(notDb), before);
    // Creating over an existing file is refused too.
    EXPECT_THROW(fb::Connection::create(target.params(notDb)), fb::FirebirdError);
    EXPECT_EQ(std::filesystem::file_size(notDb), before);
}

} // namespace
