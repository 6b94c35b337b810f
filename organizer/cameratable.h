// The camera-author table: rows of camera key, author name and pseudonym,
// kept in the order they were added, duplicates allowed, held in memory and
// stored in a SQLite file. It behaves like a small dataset: a current row, a
// browse/insert/edit state with one row buffer, post and cancel, and a file
// it may be bound to, written back when it closes if anything changed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumbrel {

struct TCameraRow {
    std::string Camara; // camera key: make followed by model
    std::string Nom;    // author's name
    std::string Mot;    // author's pseudonym
    // The camera's clock correction ("+01:00", "-00:03:20"; empty: none), as
    // stored; ParseTimeShift reads it.
    std::string Ajuste = {};
    bool operator==(const TCameraRow&) const = default;
};

// The camera key of a picture, the one every program looks a row up by and
// registers a camera under: its make followed by its model, as the picture
// holds them (each up to a NUL, which ends an Exif text).
std::string CameraKey(std::string_view make, std::string_view model);

enum class TCameraField { cfCamara, cfNom, cfMot, cfAjuste };

struct TFieldDef {
    const char* Name;
    size_t Size; // in characters
};
struct TIndexDef {
    const char* Name;
    const char* Fields;
};

namespace cameratable {
constexpr char kTableName[] = "Cams";
constexpr TFieldDef kFields[] = {{"Camara", 40}, {"Nom", 40}, {"Mot", 20}, {"Ajuste", 16}};
// Declared in the file, never the current order.
constexpr TIndexDef kIndex = {"CamsIndex1", "Camara, Nom"};
} // namespace cameratable

enum class TTableState { dsInactive, dsBrowse, dsInsert, dsEdit };

// One change a program made to its rows since they were loaded or saved.
struct TRowChange {
    enum TKind { ckAdd, ckEdit, ckDelete } Kind;
    TCameraRow Old; // the row edited or deleted
    TCameraRow New; // the row added, or the edit's result
};

class TCameraTable {
public:
    TCameraTable() = default;
    TCameraTable(const TCameraTable&) = delete;
    TCameraTable& operator=(const TCameraTable&) = delete;
    // Closes without firing BeforeClose or writing anything.
    ~TCameraTable() = default;

    // Notifications, all optional. OnChange follows every change of rows,
    // state or current row (a grid repaints on it).
    std::function<void()> AfterOpen;
    std::function<void()> AfterPost;
    std::function<void()> AfterDelete;
    std::function<void()> BeforeClose;
    std::function<void()> OnChange;

    // --- Opening and closing ------------------------------------------------
    // The file the table is bound to ("" = none). A bound table loads from it
    // on Open and is written back to it on Close when its data changed since
    // it was loaded or saved, or when the file does not exist.
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& path); // table must be closed
    // Loads the rows of the bound file. Raises EDatabaseError when the table
    // is not bound, EFOpenError when the file is missing or is no table file.
    void Open();
    // Opens an empty table (keeping the binding).
    void CreateDataSet();
    // Opens the table with the rows of a file, without binding it. The file
    // is opened read-only and never changed; a file that is not a SQLite
    // database or holds no table Cams raises EFOpenError naming it.
    void LoadFromFile(const std::string& path);
    // BeforeClose, then a row being edited is dropped, then a bound table is
    // written when its rows changed, or when its file is missing and it has
    // rows (an empty, unchanged table never creates a file). If that write
    // fails the table stays open, so nothing is lost and closing can be
    // tried again, or given up with CloseWithoutSaving.
    void Close();
    // Closes without BeforeClose and without writing: the changes are dropped.
    void CloseWithoutSaving();
    bool Active() const { return state_ != TTableState::dsInactive; }
    TTableState State() const { return state_; }

    // Ends the editing of a row (posting it when changed), then writes this
    // table's own changes (rows added, edited, deleted since loading or the
    // last save) onto the rows the file holds now, in one transaction, so a
    // row another program saved meanwhile is kept. The table then holds the
    // file's rows. Readers of the file never see half of it.
    void SaveToFile(const std::string& path);
    // Takes in the rows another program saved to the bound file since they
    // were loaded or saved, with this table's own unsaved changes replayed on
    // them; nothing is written and those changes stay to be saved. A missing
    // file changes nothing.
    void Reload();
    // True when the rows changed since they were loaded, created or saved.
    bool Modified() const { return modified_; }

    // --- Rows -----------------------------------------------------------------
    // Posted rows (a row being inserted is not counted).
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    const TCameraRow& Record(int index) const;
    // Rows as a grid shows them: the posted rows with a row being inserted in
    // its place, and a row being edited with its pending values.
    int RowCount() const;
    TCameraRow Row(int index) const;
    // Index of the current row in RowCount()'s numbering; -1 when empty.
    int RecNo() const { return current_; }
    // Moves the current row (ending an edit first, posting it when changed).
    void SetRecNo(int index);
    // The same, with index in RowCount()'s numbering (a grid's row): when an
    // unchanged new row is dropped on the way, the rows after it move up one
    // and index follows the row it named.
    void MoveToRow(int index);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;

    // Starts a new row at the end / before the current row.
    void Append();
    void Insert();
    // Starts editing the current row (an empty table starts an insert).
    void Edit();
    // Sets a field of the row being inserted or edited, cut to the field's
    // length without splitting a character. Browsing, it starts an edit.
    void SetField(TCameraField field, const std::string& value);
    // The current row's field (pending value while editing).
    std::string Field(TCameraField field) const;
    void Post();
    void Cancel();
    // Deletes the current row (a row being inserted is cancelled instead).
    void Delete();
    // Posts a changed row being edited or inserted, cancels an unchanged one.
    void CheckBrowseMode();
    // Append, set the three fields, post.
    void AppendRecord(const std::string& camara, const std::string& nom, const std::string& mot);

    // The first posted row whose Camara equals key, cut to the field's
    // length as stored keys are, without regard to case (a whole-value
    // match); when none does, the first whose Camara equals it ignoring case
    // and blanks, or with the make's repetition removed ("Canon EOS 40D",
    // "Canon Canon EOS 40D" for "CanonCanon EOS 40D"); nullptr when there is
    // none. Raises
    // EDatabaseError on a closed table.
    const TCameraRow* Lookup(const std::string& key) const;
    // Index of that row, or -1.
    int IndexOf(const std::string& key) const;

private:
    void CheckActive() const;
    void Changed() const;
    void OpenWith(std::vector<TCameraRow> rows);
    void StartInsert(int at);
    void TakeRows(std::vector<TCameraRow> rows);

    std::string fileName_;
    std::vector<TCameraRow> rows_;
    TTableState state_ = TTableState::dsInactive;
    int current_ = -1;
    TCameraRow buffer_;               // the row being inserted or edited
    std::vector<TCameraRow> loaded_;  // the rows as last loaded or saved
    std::vector<TRowChange> changes_; // since then
    bool bufferChanged_ = false;
    bool modified_ = false;
};

// Storage of the rows in a SQLite file (table Cams, index CamsIndex1, rows in
// their order). Used by TCameraTable; also handy for tests and tools.
std::vector<TCameraRow> ReadCameraFile(const std::string& path);
void WriteCameraFile(const std::string& path, const std::vector<TCameraRow>& rows);
// In one transaction: when the file still holds loaded (or holds no table),
// it gets rows; otherwise changes are applied to the rows it holds (an added
// row not already there is appended, an edited row replaced where found or
// else appended, a deleted row removed where found). Returns what the file
// then holds.
std::vector<TCameraRow> MergeIntoCameraFile(const std::string& path,
                                            const std::vector<TCameraRow>& loaded,
                                            const std::vector<TRowChange>& changes,
                                            const std::vector<TCameraRow>& rows);

// value cut to the field's length in characters.
std::string FitField(TCameraField field, const std::string& value);

} // namespace lumbrel
