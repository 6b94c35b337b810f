// Shared by the organizer window's rooms: the selections it makes itself.
#pragma once

#include <QItemSelectionModel>
#include <QListWidget>

namespace lumbrel {

// Selections the window makes itself are not the user's clicks.
class TSelectingInCode {
public:
    explicit TSelectingInCode(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TSelectingInCode() { flag_ = old_; }
    TSelectingInCode(const TSelectingInCode&) = delete;
    TSelectingInCode& operator=(const TSelectingInCode&) = delete;

private:
    bool& flag_;
    bool old_;
};

// Selects row alone, as a click would (the source list selects several).
inline void SelectRow(QListWidget* list, int row) {
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

} // namespace lumbrel
