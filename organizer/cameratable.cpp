/*
 * Runs the table as a small state machine over rows_, with edits collected in buffer_ until Post
 * copies them into rows_ and logs them in changes_. Opening and saving set loaded_ to the rows
 * shared with the file and empty the log; SaveToFile and Reload use both to combine this table's
 * work with rows written elsewhere. Operations that move, save or start a new row first call
 * CheckBrowseMode, so the log is complete and current_ is a plain index into rows_ before they go
 * on.
 */
#include "organizer/cameratable.h"

#include "organizer/cameramerge.h"
#include "platform/exceptions.h"
#include "platform/files.h"
#include "platform/unicode.h"

#include <algorithm>

namespace lumbrel {

namespace {
constexpr TErrorKind kClosedDataset = TErrorKind::DatasetClosed;
constexpr TErrorKind kEmptyDataset = TErrorKind::DatasetEmpty;
constexpr TErrorKind kNotEditing = TErrorKind::DatasetNotEditing;
constexpr TErrorKind kNoDataPacket = TErrorKind::DatasetNoFile;
} // namespace

std::string FitField(TCameraField field, const std::string& value) {
    // The enum value is the index into kFields, so both must keep the same order: cfMot is 2 and
    // gets the size 20.
    return Utf8Left(value, cameratable::kFields[static_cast<int>(field)].Size);
}

void TCameraTable::CheckActive() const {
    if (!Active()) throw EDatabaseError(kClosedDataset);
}

void TCameraTable::Changed() const {
    if (OnChange) OnChange();
}

void TCameraTable::SetFileName(const std::string& path) {
    fileName_ = path;
}

// All state is in place before the callbacks run, so a handler finds a table that is open,
// unmodified and on its first row. The copy in loaded_ is the baseline for later merges.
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
    // Read before the open table is closed: if the file cannot be read, the exception leaves the
    // present rows and state as they were.
    std::vector<TCameraRow> rows = ReadCameraFile(path);
    if (Active()) Close();
    OpenWith(std::move(rows));
}

void TCameraTable::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose();
    // BeforeClose has already run, so its handler still sees the pending row and may post it; what
    // is still pending now is dropped and not saved.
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

// Expects browse state, because current_ is used as an index into the old rows.
void TCameraTable::TakeRows(std::vector<TCameraRow> rows) {
    // Rows of the other program came in: stay on the same row if it is there.
    const TCameraRow current = current_ >= 0 ? rows_[static_cast<size_t>(current_)] : TCameraRow{};
    rows_ = std::move(rows);
    int at = -1;
    for (size_t i = 0; i < rows_.size() && at < 0; ++i)
        if (rows_[i] == current) at = static_cast<int>(i);
    // When the row is gone the old position is kept, capped to the new end: position 4 with three
    // rows left becomes 2.
    current_ = rows_.empty() ? -1 : at >= 0 ? at : std::min(current_, RecordCount() - 1);
    // Reached when the table was empty before, with current_ at -1, and rows have now come in.
    if (current_ < 0 && !rows_.empty()) current_ = 0;
}

void TCameraTable::SaveToFile(const std::string& path) {
    CheckActive();
    CheckBrowseMode();
    // If this throws, loaded_, changes_ and modified_ are still untouched, so a second attempt
    // merges the same changes again.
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
    // Comes after the comparison, so an unchanged file does not disturb a row being edited, and
    // before the replay, so a row posted here is in changes_ in time.
    CheckBrowseMode();
    TakeRows(cameramerge::ApplyChanges(fileRows, changes_));
    // The baseline is what the file holds, without the replayed changes: those stay in changes_
    // and are still unsaved.
    loaded_ = std::move(fileRows);
    Changed();
}

const TCameraRow& TCameraTable::Record(int index) const {
    CheckActive();
    if (index < 0 || index >= RecordCount()) throw ERangeError(TErrorKind::RowOutOfBounds);
    return rows_[static_cast<size_t>(index)];
}

int TCameraTable::RowCount() const {
    return RecordCount() + (state_ == TTableState::dsInsert ? 1 : 0);
}

TCameraRow TCameraTable::Row(int index) const {
    CheckActive();
    if (index < 0 || index >= RowCount()) throw ERangeError(TErrorKind::RowOutOfBounds);
    if ((state_ == TTableState::dsInsert || state_ == TTableState::dsEdit) && index == current_)
        return buffer_;
    // Rows after the inserted one are shown one place lower than they are stored. With A, B, C and
    // an insert at 1, index 2 shows B, stored at 1.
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
    // SetRecNo will cancel the unchanged new row, which moves the later rows up: with the insert
    // at 1, a click on 3 means stored row 2. A changed row is posted instead and keeps its place,
    // so index already fits.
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
    // True on the last row already, not only after it: with three rows, from current_ 2.
    return rows_.empty() || current_ >= RecordCount() - 1;
}
bool TCameraTable::Bof() const {
    return current_ <= 0;
}

// The new row lives only in buffer_ until Post; current_ is the place it will take, which equals
// RecordCount() when appending.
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
        // The log records no position, so a merge that has to replay this addition puts the row at
        // the end.
        rows_.insert(rows_.begin() + current_, buffer_);
        changes_.push_back({TRowChange::ckAdd, {}, buffer_});
    } else if (state_ == TTableState::dsEdit) {
        TCameraRow& row = rows_[static_cast<size_t>(current_)];
        // Logged before the row is overwritten, since the merge finds the row in the file by its
        // old values. An edit that changed nothing adds no entry.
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

// Since rows_ is not touched before Post, leaving the state is enough to drop the edit. Only an
// insert at the end needs current_ pulled back, to -1 if there are no rows.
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
    // The row after the deleted one becomes current, as it now has the same index; after the last
    // row it is the one before, or -1 when none is left.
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
    // Append clears the buffer, so Ajuste stays empty in the new row. OnChange fires for the
    // start, for each field and for the post, at least five times per record.
    Append();
    SetField(TCameraField::cfCamara, camara);
    SetField(TCameraField::cfNom, nom);
    SetField(TCameraField::cfMot, mot);
    Post();
}

} // namespace lumbrel
