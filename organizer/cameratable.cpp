#include "organizer/cameratable.h"

#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>

namespace lumbrel {

namespace {

constexpr char kClosedDataset[] = "Cannot perform this operation on a closed dataset";
constexpr char kEmptyDataset[] = "Cannot perform this operation on an empty dataset";
constexpr char kNotEditing[] = "Dataset not in edit or insert mode";
constexpr char kNoDataPacket[] = "Missing data provider or data packet";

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
constexpr char kNotARegularFile[] = "It is not a regular file.";

int FileProblem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return -1;
    return 0;
}

// Raises E for path's problem, with its errno where it has one.
template <class E> void RaiseFileProblem(const std::string& path, int problem) {
    if (problem < 0) throw E(path, std::string(kNotARegularFile));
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

std::string FitField(TCameraField field, const std::string& value) {
    return Utf8Left(value, cameratable::kFields[static_cast<int>(field)].Size);
}

std::vector<TCameraRow> ReadCameraFile(const std::string& path) {
    if (const int problem = FileProblem(path); problem != 0)
        RaiseFileProblem<EFOpenError>(path, problem);
    // Read-only: a file that turns out not to be ours is never touched.
    TSqlite db(path, SQLITE_OPEN_READONLY);
    if (!db.Ok()) throw EFOpenError(path, db.Error());
    if (PrepareSelect(db.Db(), &db.Stmt()) != SQLITE_OK) {
        const int code = sqlite3_errcode(db.Db());
        if (code == SQLITE_NOTADB)
            throw EFOpenError(path, "It is not a camera table file (" + db.Error() + ").");
        if (code == SQLITE_ERROR)
            throw EFOpenError(path, "It holds no camera table Cams (" + db.Error() + ").");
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

// Gives each row the Ajuste of the first row of loaded, not yet taken,
// that is equal to it in the other fields.
void RestoreCorrections(std::vector<TCameraRow>& rows, const std::vector<TCameraRow>& loaded) {
    std::vector<bool> taken(loaded.size(), false);
    for (TCameraRow& row : rows) {
        for (size_t i = 0; i < loaded.size(); ++i) {
            const TCameraRow& l = loaded[i];
            if (taken[i] || l.Camara != row.Camara || l.Nom != row.Nom || l.Mot != row.Mot)
                continue;
            taken[i] = true;
            row.Ajuste = l.Ajuste;
            break;
        }
    }
}

// The changes replayed onto the rows a file holds.
std::vector<TCameraRow> ApplyChanges(std::vector<TCameraRow> rows,
                                     const std::vector<TRowChange>& changes) {
    // Rows an addition already accounts for, so that two equal rows added
    // here stay two while a row the other program added too is not doubled.
    std::vector<bool> claimed(rows.size(), false);
    const auto find = [&](const TCameraRow& row, bool unclaimedOnly) -> size_t {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == row && !(unclaimedOnly && claimed[i])) return i;
        return rows.size();
    };
    const auto append = [&](const TCameraRow& row) {
        const size_t at = find(row, true);
        if (at < rows.size()) {
            claimed[at] = true;
            return;
        }
        rows.push_back(row);
        claimed.push_back(true);
    };
    for (const TRowChange& c : changes) {
        switch (c.Kind) {
        case TRowChange::ckAdd:
            append(c.New);
            break;
        case TRowChange::ckEdit:
            if (const size_t at = find(c.Old, false); at < rows.size()) {
                rows[at] = c.New;
                claimed[at] = true;
            } else {
                append(c.New);
            }
            break;
        case TRowChange::ckDelete:
            if (const size_t at = find(c.Old, false); at < rows.size()) {
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
                claimed.erase(claimed.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        }
    }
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
        if (current && older) RestoreCorrections(*current, loaded);
        // Nobody else wrote since: this table's rows, in their order.
        if (!current || *current == loaded) return rows;
        return ApplyChanges(std::move(*current), changes);
    });
}

// --- TCameraTable -------------------------------------------------------------

void TCameraTable::CheckActive() const {
    if (!Active()) throw EDatabaseError(kClosedDataset);
}

void TCameraTable::Changed() const {
    if (OnChange) OnChange();
}

void TCameraTable::SetFileName(const std::string& path) {
    fileName_ = path;
}

void TCameraTable::OpenWith(std::vector<TCameraRow> rows) {
    rows_ = std::move(rows);
    state_ = TTableState::dsBrowse;
    current_ = rows_.empty() ? -1 : 0;
    modified_ = false;
    bufferChanged_ = false;
    loaded_ = rows_;
    changes_.clear();
    Changed();
    if (AfterOpen) AfterOpen();
}

void TCameraTable::Open() {
    if (Active()) return;
    if (fileName_.empty()) throw EDatabaseError(kNoDataPacket);
    OpenWith(ReadCameraFile(fileName_));
}

void TCameraTable::CreateDataSet() {
    if (Active()) Close();
    OpenWith({});
}

void TCameraTable::LoadFromFile(const std::string& path) {
    std::vector<TCameraRow> rows = ReadCameraFile(path);
    if (Active()) Close();
    OpenWith(std::move(rows));
}

void TCameraTable::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose();
    if (state_ == TTableState::dsInsert || state_ == TTableState::dsEdit) Cancel();
    if (!fileName_.empty() && (modified_ || (!rows_.empty() && !FileExists(fileName_))))
        SaveToFile(fileName_);
    CloseWithoutSaving();
}

void TCameraTable::CloseWithoutSaving() {
    if (!Active()) return;
    rows_.clear();
    loaded_.clear();
    changes_.clear();
    state_ = TTableState::dsInactive;
    current_ = -1;
    modified_ = false;
    Changed();
}

void TCameraTable::TakeRows(std::vector<TCameraRow> rows) {
    // Rows of the other program came in: stay on the same row if it is there.
    const TCameraRow current = current_ >= 0 ? rows_[static_cast<size_t>(current_)] : TCameraRow{};
    rows_ = std::move(rows);
    int at = -1;
    for (size_t i = 0; i < rows_.size() && at < 0; ++i)
        if (rows_[i] == current) at = static_cast<int>(i);
    current_ = rows_.empty() ? -1 : at >= 0 ? at : std::min(current_, RecordCount() - 1);
    if (current_ < 0 && !rows_.empty()) current_ = 0;
}

void TCameraTable::SaveToFile(const std::string& path) {
    CheckActive();
    CheckBrowseMode();
    std::vector<TCameraRow> rows = MergeIntoCameraFile(path, loaded_, changes_, rows_);
    if (rows != rows_) TakeRows(std::move(rows));
    loaded_ = rows_;
    changes_.clear();
    modified_ = false;
    Changed();
}

void TCameraTable::Reload() {
    CheckActive();
    if (fileName_.empty() || !FileExists(fileName_)) return;
    std::vector<TCameraRow> fileRows = ReadCameraFile(fileName_);
    // Our own save, or a rewrite that kept the rows.
    if (fileRows == loaded_) return;
    CheckBrowseMode();
    TakeRows(ApplyChanges(fileRows, changes_));
    loaded_ = std::move(fileRows);
    Changed();
}

const TCameraRow& TCameraTable::Record(int index) const {
    CheckActive();
    if (index < 0 || index >= RecordCount()) throw ERangeError("Row index out of bounds");
    return rows_[static_cast<size_t>(index)];
}

int TCameraTable::RowCount() const {
    return RecordCount() + (state_ == TTableState::dsInsert ? 1 : 0);
}

TCameraRow TCameraTable::Row(int index) const {
    CheckActive();
    if (index < 0 || index >= RowCount()) throw ERangeError("Row index out of bounds");
    if ((state_ == TTableState::dsInsert || state_ == TTableState::dsEdit) && index == current_)
        return buffer_;
    if (state_ == TTableState::dsInsert && index > current_) --index;
    return rows_[static_cast<size_t>(index)];
}

void TCameraTable::SetRecNo(int index) {
    CheckActive();
    CheckBrowseMode();
    if (rows_.empty()) return;
    if (index < 0) index = 0;
    if (index >= RecordCount()) index = RecordCount() - 1;
    if (index != current_) {
        current_ = index;
        Changed();
    }
}

void TCameraTable::MoveToRow(int index) {
    CheckActive();
    if (state_ == TTableState::dsInsert && !bufferChanged_ && index > current_) --index;
    SetRecNo(index);
}

void TCameraTable::First() {
    SetRecNo(0);
}
void TCameraTable::Last() {
    SetRecNo(RecordCount() - 1);
}
void TCameraTable::Next() {
    SetRecNo(current_ + 1);
}
void TCameraTable::Prior() {
    SetRecNo(current_ - 1);
}
bool TCameraTable::Eof() const {
    return rows_.empty() || current_ >= RecordCount() - 1;
}
bool TCameraTable::Bof() const {
    return current_ <= 0;
}

void TCameraTable::StartInsert(int at) {
    buffer_ = {};
    bufferChanged_ = false;
    state_ = TTableState::dsInsert;
    current_ = at;
    Changed();
}

void TCameraTable::Append() {
    CheckActive();
    CheckBrowseMode();
    StartInsert(RecordCount());
}

void TCameraTable::Insert() {
    CheckActive();
    CheckBrowseMode();
    StartInsert(current_ < 0 ? 0 : current_);
}

void TCameraTable::Edit() {
    CheckActive();
    if (state_ == TTableState::dsInsert || state_ == TTableState::dsEdit) return;
    if (rows_.empty()) {
        StartInsert(0);
        return;
    }
    buffer_ = rows_[static_cast<size_t>(current_)];
    bufferChanged_ = false;
    state_ = TTableState::dsEdit;
    Changed();
}

void TCameraTable::SetField(TCameraField field, const std::string& value) {
    CheckActive();
    if (state_ == TTableState::dsBrowse) Edit();
    std::string& target = field == TCameraField::cfCamara ? buffer_.Camara
                          : field == TCameraField::cfNom  ? buffer_.Nom
                          : field == TCameraField::cfMot  ? buffer_.Mot
                                                          : buffer_.Ajuste;
    target = FitField(field, value);
    bufferChanged_ = true;
    Changed();
}

std::string TCameraTable::Field(TCameraField field) const {
    CheckActive();
    if (current_ < 0) return {};
    const TCameraRow row = Row(current_);
    return field == TCameraField::cfCamara ? row.Camara
           : field == TCameraField::cfNom  ? row.Nom
           : field == TCameraField::cfMot  ? row.Mot
                                           : row.Ajuste;
}

void TCameraTable::Post() {
    CheckActive();
    if (state_ == TTableState::dsInsert) {
        rows_.insert(rows_.begin() + current_, buffer_);
        changes_.push_back({TRowChange::ckAdd, {}, buffer_});
    } else if (state_ == TTableState::dsEdit) {
        TCameraRow& row = rows_[static_cast<size_t>(current_)];
        if (!(row == buffer_)) changes_.push_back({TRowChange::ckEdit, row, buffer_});
        row = buffer_;
    } else
        throw EDatabaseError(kNotEditing);
    state_ = TTableState::dsBrowse;
    bufferChanged_ = false;
    modified_ = true;
    Changed();
    if (AfterPost) AfterPost();
}

void TCameraTable::Cancel() {
    CheckActive();
    if (state_ == TTableState::dsInsert) {
        // Back to the row the insert started from.
        if (current_ >= RecordCount()) current_ = RecordCount() - 1;
    } else if (state_ != TTableState::dsEdit) {
        return;
    }
    state_ = TTableState::dsBrowse;
    bufferChanged_ = false;
    Changed();
}

void TCameraTable::Delete() {
    CheckActive();
    if (state_ == TTableState::dsInsert) {
        Cancel();
        return;
    }
    if (rows_.empty()) throw EDatabaseError(kEmptyDataset);
    if (state_ == TTableState::dsEdit) Cancel();
    changes_.push_back({TRowChange::ckDelete, rows_[static_cast<size_t>(current_)], {}});
    rows_.erase(rows_.begin() + current_);
    if (current_ >= RecordCount()) current_ = RecordCount() - 1;
    modified_ = true;
    Changed();
    if (AfterDelete) AfterDelete();
}

void TCameraTable::CheckBrowseMode() {
    CheckActive();
    if (state_ != TTableState::dsInsert && state_ != TTableState::dsEdit) return;
    if (bufferChanged_)
        Post();
    else
        Cancel();
}

void TCameraTable::AppendRecord(const std::string& camara, const std::string& nom,
                                const std::string& mot) {
    Append();
    SetField(TCameraField::cfCamara, camara);
    SetField(TCameraField::cfNom, nom);
    SetField(TCameraField::cfMot, mot);
    Post();
}

namespace {
// A key as users type it: case folded, blanks dropped.
std::u16string LooseKey(const std::string& key) {
    std::u16string loose;
    for (char16_t c : Utf8ToUtf16(key))
        if (c != u' ' && c != u'\t' && c != u'\u00A0')
            loose.push_back(static_cast<char16_t>(FoldCase(c)));
    return loose;
}

// The forms of a looked-up key (make and model joined) a typed row may
// have: the key, and the key without the make's repetition
// ("CanonCanon EOS 40D" -> "Canon EOS 40D"), each whole and cut to the field.
// Only forms no longer than longest (the longest row's loose key) can match:
// a picture's make of 60 KB must not make thousands of long copies.
std::vector<std::u16string> LooseForms(const std::string& key, size_t longest) {
    std::vector<std::u16string> forms;
    for (const std::string& k : {key, FitField(TCameraField::cfCamara, key)}) {
        const std::u16string loose = LooseKey(k);
        if (loose.size() <= longest) forms.push_back(loose);
        const size_t first = loose.size() > longest ? loose.size() - longest : 1;
        for (size_t n = first; 2 * n <= loose.size(); ++n)
            if (loose.compare(0, n, loose, n, n) == 0) forms.push_back(loose.substr(n));
    }
    return forms;
}
} // namespace

int TCameraTable::IndexOf(const std::string& key) const {
    CheckActive();
    if (rows_.empty()) return -1;
    // Keys are stored cut to their field: a longer key is looked up cut too.
    const std::string stored = FitField(TCameraField::cfCamara, key);
    for (size_t i = 0; i < rows_.size(); ++i)
        if (SameText(rows_[i].Camara, stored)) return static_cast<int>(i);
    // No exact key: a row as a user typed it ("Canon EOS 40D").
    std::vector<std::u16string> rows;
    size_t longest = 0;
    for (const TCameraRow& row : rows_) {
        rows.push_back(LooseKey(row.Camara));
        longest = std::max(longest, rows.back().size());
    }
    if (longest == 0) return -1; // no row a typed key could match
    const std::vector<std::u16string> forms = LooseForms(key, longest);
    for (size_t i = 0; i < rows.size(); ++i)
        if (!rows[i].empty() && std::find(forms.begin(), forms.end(), rows[i]) != forms.end())
            return static_cast<int>(i);
    return -1;
}

const TCameraRow* TCameraTable::Lookup(const std::string& key) const {
    const int i = IndexOf(key);
    return i < 0 ? nullptr : &rows_[static_cast<size_t>(i)];
}

} // namespace lumbrel
