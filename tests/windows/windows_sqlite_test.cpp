// SQLite as the Windows build links it (scripts/build-sqlite-windows), on
// Windows' own file calls: the station's record needs a WAL database whose
// commits are durable (FlushFileBuffers), readers beside a writer, and a
// second writer kept out by the file's lock (LockFileEx).
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// A failed open can still leave a handle that must be closed, so every handle goes through this
// deleter; unique_ptr skips it for null.
struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

// A failed open is reported but does not stop the test, so the caller may get a handle in error or
// null. SQLite takes the file name as UTF-8, hence u8string.
Database open(const std::filesystem::path &file, int flags) {
    sqlite3 *db = nullptr;
    const int status = sqlite3_open_v2(file.u8string().c_str(), &db, flags, nullptr);
    Database owned(db);
    EXPECT_EQ(status, SQLITE_OK) << (db ? sqlite3_errmsg(db) : "out of memory");
    return owned;
}

int exec(sqlite3 *db, const std::string &sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Gives the first column of the first row. "(no row)" also stands for an SQL NULL and for a
// statement that failed to prepare or step.
std::string text(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string value = "(no row)";
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
        value = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

class WindowsSqlite : public ::testing::Test {
protected:
    // The test's name keeps the folders apart, and removing first clears what an interrupted run
    // left.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("zidovizez-sqlite-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = folder / "record.db";
    }
    // The test body's connections are closed by now; Windows would not delete files they still
    // held open.
    void TearDown() override { std::filesystem::remove_all(folder); }

    Database writer() {
        Database db = open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        EXPECT_EQ(text(db.get(), "PRAGMA journal_mode=WAL"), "wal");
        EXPECT_EQ(exec(db.get(), "PRAGMA synchronous=FULL"), SQLITE_OK);
        EXPECT_EQ(text(db.get(), "PRAGMA synchronous"), "2");
        return db;
    }

    std::filesystem::path folder, file;
};

TEST_F(WindowsSqlite, CommittedRowsAreReadBesideTheWriterAndAfterReopening) {
    {
        Database db = writer();
        ASSERT_EQ(exec(db.get(), "CREATE TABLE units(seq INTEGER PRIMARY KEY AUTOINCREMENT, serial TEXT)"), SQLITE_OK);
        ASSERT_EQ(exec(db.get(), "INSERT INTO units(serial) VALUES ('A-1'), ('Zoë')"), SQLITE_OK);
        EXPECT_TRUE(std::filesystem::exists(folder / "record.db-wal"));

        Database reader = open(file, SQLITE_OPEN_READONLY);
        EXPECT_EQ(text(reader.get(), "SELECT group_concat(serial, ',') FROM units"), "A-1,Zoë");
        // A reader's open snapshot does not hold the writer back.
        ASSERT_EQ(exec(reader.get(), "BEGIN; SELECT count(*) FROM units"), SQLITE_OK);
        EXPECT_EQ(exec(db.get(), "INSERT INTO units(serial) VALUES ('A-3')"), SQLITE_OK);
        // The snapshot dates from the reader's first SELECT, as a plain BEGIN takes none: it still
        // counts 2 rows though a third is committed.
        EXPECT_EQ(text(reader.get(), "SELECT count(*) FROM units"), "2");
        ASSERT_EQ(exec(reader.get(), "COMMIT"), SQLITE_OK);
    }
    Database again = writer();
    EXPECT_EQ(text(again.get(), "SELECT count(*) || ' ' || max(seq) FROM units"), "3 3");
    EXPECT_EQ(text(again.get(), "PRAGMA integrity_check"), "ok");
}

TEST_F(WindowsSqlite, ASecondWriterIsKeptOutByTheFilesLock) {
    Database first = writer();
    ASSERT_EQ(exec(first.get(), "CREATE TABLE units(seq INTEGER PRIMARY KEY)"), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would leave it free for the second
    // writer.
    ASSERT_EQ(exec(first.get(), "BEGIN IMMEDIATE"), SQLITE_OK);

    Database second = writer();
    // No busy timeout is set, so the insert fails at once instead of waiting.
    EXPECT_EQ(exec(second.get(), "INSERT INTO units DEFAULT VALUES"), SQLITE_BUSY);
    ASSERT_EQ(exec(first.get(), "COMMIT"), SQLITE_OK);
    EXPECT_EQ(exec(second.get(), "INSERT INTO units DEFAULT VALUES"), SQLITE_OK);
}

TEST_F(WindowsSqlite, AFileThatIsNotADatabaseIsRefused) {
    {
        FILE *f = _wfopen(file.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fputs("serial,bytes\nA-1,00\n", f);
        fclose(f);
    }
    // Opening succeeds because SQLite reads the header only when a statement first needs it.
    Database db = open(file, SQLITE_OPEN_READONLY);
    EXPECT_EQ(exec(db.get(), "SELECT count(*) FROM sqlite_schema"), SQLITE_NOTADB);
}

} // namespace
