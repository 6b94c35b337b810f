// The camera table's SQLite file: reading it, writing it in one
// transaction, and merging this table's changes into what it holds.
#include "organizer/cameramerge.h"
#include "organizer/cameratable.h"
#include "platform/exceptions.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace lumbrel {

namespace {

// How long a reader or writer waits for the other program's transaction.
constexpr int kBusyTimeoutMs = 10000;

constexpr char kSelectRows[] = "SELECT Camara, Nom, Mot, Ajuste FROM Cams ORDER BY Pos";
// A table written before the clock correction existed has no column Ajuste:
// its rows read with none.
constexpr char kSelectOlderRows[] = "SELECT Camara, Nom, Mot, '' FROM Cams ORDER BY Pos";
// Ajuste has a default, so a program that inserts only the three columns it
// knows still writes a valid row; one that selects them never sees it.
constexpr char kCreateTable[] =
    "DROP TABLE IF EXISTS Cams;"
    "CREATE TABLE Cams (Pos INTEGER PRIMARY KEY, Camara VARCHAR(40) NOT NULL DEFAULT '',"
    " Nom VARCHAR(40) NOT NULL DEFAULT '', Mot VARCHAR(20) NOT NULL DEFAULT '',"
    " Ajuste VARCHAR(16) NOT NULL DEFAULT '');"
    "CREATE INDEX CamsIndex1 ON Cams (Camara, Nom);";
constexpr char kInsertRow[] =
    "INSERT INTO Cams (Pos, Camara, Nom, Mot, Ajuste) VALUES (?, ?, ?, ?, ?)";

// Owns a connection and its one statement.
class TSqlite {
public:
    TSqlite(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) == SQLITE_OK)
            sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    ~TSqlite() {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    TSqlite(const TSqlite&) = delete;
    TSqlite& operator=(const TSqlite&) = delete;
    bool Ok() const { return db_ && sqlite3_errcode(db_) == SQLITE_OK; }
    sqlite3* Db() const { return db_; }
    sqlite3_stmt*& Stmt() { return stmt_; }
    std::string Error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Why path cannot be a table file before SQLite is asked: missing, a folder,
// anything else that is no regular file (SQLite would wait for ever on a
// FIFO). The errno, or -1 for a file that is no regular file; 0 for none.
int FileProblem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return -1;
    return 0;
}

// Raises E for path's problem, with its errno where it has one.
template <class E> void RaiseFileProblem(const std::string& path, int problem) {
    if (problem < 0) throw E(path, TErrorKind::NotARegularFile);
    throw E(path, problem);
}

std::string ColumnText(sqlite3_stmt* stmt, int col) {
    const auto* text = sqlite3_column_text(stmt, col);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt, col)))
                : std::string();
}

// Distrust the file: values longer than their fields are cut.
TCameraRow RowOf(sqlite3_stmt* stmt) {
    return {FitField(TCameraField::cfCamara, ColumnText(stmt, 0)),
            FitField(TCameraField::cfNom, ColumnText(stmt, 1)),
            FitField(TCameraField::cfMot, ColumnText(stmt, 2)),
            FitField(TCameraField::cfAjuste, ColumnText(stmt, 3))};
}

// Prepares the rows' select, for a table with or without Ajuste (older then
// tells which). Returns the result of the first attempt when neither works.
int PrepareSelect(sqlite3* db, sqlite3_stmt** stmt, bool* older = nullptr) {
    const int rc = sqlite3_prepare_v2(db, kSelectRows, -1, stmt, nullptr);
    if (rc == SQLITE_OK) return rc;
    if (sqlite3_prepare_v2(db, kSelectOlderRows, -1, stmt, nullptr) == SQLITE_OK) {
        if (older) *older = true;
        return SQLITE_OK;
    }
    // The first error is the one to tell.
    sqlite3_prepare_v2(db, kSelectRows, -1, stmt, nullptr);
    return rc;
}

} // namespace

std::vector<TCameraRow> ReadCameraFile(const std::string& path) {
    if (const int problem = FileProblem(path); problem != 0)
        RaiseFileProblem<EFOpenError>(path, problem);
    // Read-only: a file that turns out not to be ours is never touched.
    TSqlite db(path, SQLITE_OPEN_READONLY);
    if (!db.Ok()) throw EFOpenError(path, db.Error());
    if (PrepareSelect(db.Db(), &db.Stmt()) != SQLITE_OK) {
        const int code = sqlite3_errcode(db.Db());
        if (code == SQLITE_NOTADB)
            throw EFOpenError(path, TErrorKind::NotACameraTable, Exception::TArgs{db.Error()});
        if (code == SQLITE_ERROR)
            throw EFOpenError(path, TErrorKind::NoCamsTable, Exception::TArgs{db.Error()});
        throw EFOpenError(path, db.Error());
    }
    std::vector<TCameraRow> rows;
    int rc;
    while ((rc = sqlite3_step(db.Stmt())) == SQLITE_ROW)
        rows.push_back(RowOf(db.Stmt()));
    if (rc != SQLITE_DONE) throw EFOpenError(path, db.Error());
    return rows;
}

namespace {
// The rows a connection sees; nullopt when the file holds no table Cams.
// older tells a table without Ajuste.
std::optional<std::vector<TCameraRow>> SelectRows(TSqlite& db, bool& older) {
    sqlite3_stmt* stmt = nullptr;
    older = false;
    if (PrepareSelect(db.Db(), &stmt, &older) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::vector<TCameraRow> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        rows.push_back(RowOf(stmt));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

// Writes rows in one transaction; when merge is given, the rows are worked
// out inside the transaction from what the file holds.
std::vector<TCameraRow> WriteRows(
    const std::string& path,
    const std::function<std::vector<TCameraRow>(std::optional<std::vector<TCameraRow>>, bool)>&
        rowsOf) {
    // Only a regular file is handed to SQLite, or a name not taken yet.
    if (struct stat st; stat(path.c_str(), &st) == 0)
        if (const int problem = FileProblem(path); problem != 0)
            RaiseFileProblem<EFCreateError>(path, problem);
    TSqlite db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db.Ok()) throw EFCreateError(path, db.Error());
    // One transaction, taken before reading: no other writer comes between
    // the rows read and the rows written, and a reader sees the old rows or
    // the new ones, never a mix.
    if (sqlite3_exec(db.Db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw EFCreateError(path, db.Error());
    const auto fail = [&]() {
        const std::string error = db.Error();
        sqlite3_finalize(db.Stmt());
        db.Stmt() = nullptr;
        sqlite3_exec(db.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw EFCreateError(path, error);
    };
    std::vector<TCameraRow> rows;
    try {
        bool older = false;
        std::optional<std::vector<TCameraRow>> current = SelectRows(db, older);
        rows = rowsOf(std::move(current), older);
    } catch (...) {
        sqlite3_exec(db.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (sqlite3_exec(db.Db(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    if (sqlite3_prepare_v2(db.Db(), kInsertRow, -1, &db.Stmt(), nullptr) != SQLITE_OK) fail();
    sqlite3_int64 pos = 0;
    for (const TCameraRow& row : rows) {
        sqlite3_reset(db.Stmt());
        sqlite3_bind_int64(db.Stmt(), 1, ++pos);
        sqlite3_bind_text(db.Stmt(), 2, row.Camara.data(), static_cast<int>(row.Camara.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(db.Stmt(), 3, row.Nom.data(), static_cast<int>(row.Nom.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(db.Stmt(), 4, row.Mot.data(), static_cast<int>(row.Mot.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(db.Stmt(), 5, row.Ajuste.data(), static_cast<int>(row.Ajuste.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(db.Stmt()) != SQLITE_DONE) fail();
    }
    sqlite3_finalize(db.Stmt());
    db.Stmt() = nullptr;
    if (sqlite3_exec(db.Db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    return rows;
}
} // namespace

void WriteCameraFile(const std::string& path, const std::vector<TCameraRow>& rows) {
    WriteRows(path, [&](auto, bool) { return rows; });
}

std::vector<TCameraRow> MergeIntoCameraFile(const std::string& path,
                                            const std::vector<TCameraRow>& loaded,
                                            const std::vector<TRowChange>& changes,
                                            const std::vector<TCameraRow>& rows) {
    return WriteRows(path, [&](std::optional<std::vector<TCameraRow>> current, bool older) {
        // A program that does not know the corrections wrote the file
        // meanwhile and left them out: they come back to the rows it kept.
        if (current && older) cameramerge::RestoreCorrections(*current, loaded);
        // Nobody else wrote since: this table's rows, in their order.
        if (!current || *current == loaded) return rows;
        return cameramerge::ApplyChanges(std::move(*current), changes);
    });
}

} // namespace lumbrel
