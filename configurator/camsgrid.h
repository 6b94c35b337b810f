// The grid over the camera-author table: a Qt model that reads and writes
// the table itself (no copy of its rows), an editor that keeps to the field
// lengths, the grid view, and its navigator bar of ten record buttons.
#pragma once

#include "organizer/cameratable.h"
#include "organizer/catalogue.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

#include <array>
#include <functional>

namespace lumbrel {

struct TGridColumn {
    TCameraField Field;
    TText Title;
};

constexpr TGridColumn kGridColumns[] = {
    {TCameraField::cfCamara, TText::ColumnCamera},
    {TCameraField::cfNom, TText::ColumnAuthor},
    {TCameraField::cfMot, TText::ColumnPseudonym},
    {TCameraField::cfAjuste, TText::ColumnClockCorrection},
};

namespace camsgrid {
// The correction column takes only a clock correction ("+01:00").
constexpr TText kAjusteHint = TText::ClockCorrectionHint;
} // namespace camsgrid
// The camera key's format, the hint of the grid and of its "Cámara" column.
constexpr TText kCamaraHint = TText::CameraKeyHint;

class TCamsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TCamsModel(TCameraTable& table, QObject* parent = nullptr);
    // Stops listening to the table, which may outlive the model or not.
    void Detach();

    TCameraTable& Table() const { return table_; }
    // The table's length for the field of a column.
    static int MaxLength(int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Sets the field of that row (which becomes current), starting its edit.
    // A clock correction is stored in its usual form ("+1:00" as "+01:00");
    // one that is not a correction is refused with a message.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The user began typing into a cell of row: the row enters its edit.
    void StartEditing(int row);

signals:
    // After every change of the table's rows, state or current row.
    void TableChanged();

private:
    void OnTableChanged();

    TCameraTable& table_;
    bool attached_ = true;
    int rows_ = 0; // the row count the views know
};

// A line editor limited to the length of its column's field.
class TCamsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // An editor the user has typed into keeps its text when the row repaints.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
};

class TCamsGrid : public QTableView {
    Q_OBJECT
public:
    explicit TCamsGrid(TCamsModel* model, QWidget* parent = nullptr);
    TCamsModel* CamsModel() const { return model_; }
    // Hands the text of an open cell editor to the table (the row stays in
    // its edit) and closes the editor.
    void CommitEditor();
    // Closes an open cell editor, dropping its text.
    void DiscardEditor();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    // The grid's current row follows the table's.
    void FollowTable();

    TCamsModel* model_;
    bool following_ = false;
};

enum class TNavigateBtn {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
};

struct TNavigatorButton {
    TNavigateBtn Button;
    const char* Name;
    const char* Glyph;
    TText Hint;
};

constexpr TNavigatorButton kNavigatorButtons[] = {
    {TNavigateBtn::nbFirst, "nbFirst", "|◀", TText::RecordFirst},
    {TNavigateBtn::nbPrior, "nbPrior", "◀", TText::RecordPrior},
    {TNavigateBtn::nbNext, "nbNext", "▶", TText::RecordNext},
    {TNavigateBtn::nbLast, "nbLast", "▶|", TText::RecordLast},
    {TNavigateBtn::nbInsert, "nbInsert", "+", TText::RecordInsert},
    {TNavigateBtn::nbDelete, "nbDelete", "−", TText::RecordDelete},
    {TNavigateBtn::nbEdit, "nbEdit", "▲", TText::RecordEdit},
    {TNavigateBtn::nbPost, "nbPost", "✔", TText::RecordPost},
    {TNavigateBtn::nbCancel, "nbCancel", "✘", TText::RecordCancel},
    {TNavigateBtn::nbRefresh, "nbRefresh", "↻", TText::RecordRefresh},
};
constexpr size_t kNavigatorButtonCount = std::size(kNavigatorButtons);

// The record buttons under the grid. Like the grid's own keys, they act on
// the table; none takes the focus, so an open cell editor stays open and its
// text reaches the table before a move or a post.
class TCamsNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TCamsNavigator(TCamsGrid* grid, QWidget* parent = nullptr);
    QToolButton* Button(TNavigateBtn button) const { return buttons_[static_cast<size_t>(button)]; }
    // Re-reading the rows is the window's business (it knows the file).
    std::function<void()> OnRefresh;
    // What a click on the button does.
    void BtnClick(TNavigateBtn button);

private:
    void UpdateButtons();

    TCamsGrid* grid_;
    std::array<QToolButton*, kNavigatorButtonCount> buttons_{};
};

} // namespace lumbrel
