// Holds an SQLite file's write lock, as another station writing to the same
// record would, for cli_record_under_wine.sh:
//   hold_record_lock DB HELD_FILE RELEASE_FILE
// takes the lock, creates HELD_FILE, and lets go once RELEASE_FILE exists
// (or after a minute).
#include <sqlite3.h>

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        std::fputs("usage: hold_record_lock DB HELD_FILE RELEASE_FILE\n", stderr);
        return 2;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open16(argv[1], &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "hold_record_lock: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
        return 1;
    }
    CloseHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    for (int i = 0; i < 600 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
