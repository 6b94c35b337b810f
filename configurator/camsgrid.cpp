/*
 * Shows the camera table as an editable grid and drives it from a bar of buttons, while the table
 * keeps the rows, the state and the current record. Text goes from a cell editor through setData
 * to the table; the table's OnChange then comes back through the model, which refreshes its views
 * and emits TableChanged. On that signal the grid moves to the table's record and the navigator
 * sets its buttons. A move made in the grid goes to the table, and following_ keeps a move made by
 * the table from being sent back.
 */
#include "configurator/camsgrid.h"

#include "organizer/timeshift.h"
#include "platform/exceptions.h"
#include "uicommon/application.h"
#include "uicommon/texts.h"
#include "uicommon/windowhelpers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScopedValueRollback>

namespace lumbrel {

namespace {
// Both states mean a row that is still pending, neither posted nor cancelled.
bool Editing(const TCameraTable& t) {
    return t.State() == TTableState::dsInsert || t.State() == TTableState::dsEdit;
}
} // namespace

// --- TCamsModel -----------------------------------------------------------------

TCamsModel::TCamsModel(TCameraTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
    rows_ = table_.Active() ? table_.RowCount() : 0;
    // Assigning replaces whatever listener the table had, so a table serves one model at a time.
    table_.OnChange = [this] { OnTableChanged(); };
}

// The flag falls inside the reset, so views that ask again get zero rows and data() returns before
// it touches table_. A second call does nothing.
void TCamsModel::Detach() {
    if (!attached_) return;
    table_.OnChange = nullptr;
    beginResetModel();
    attached_ = false;
    rows_ = 0;
    endResetModel();
}

// The size is looked up by the field's enum value, so kFields has to keep the order of
// TCameraField. The column is not checked and must be one of kGridColumns.
int TCamsModel::MaxLength(int column) {
    const auto field = static_cast<size_t>(kGridColumns[column].Field);
    return static_cast<int>(cameratable::kFields[field].Size);
}

// Compares the table's count with the one the views were last told: 4 against 3 resets the model,
// 4 against 4 only repaints the cells.
void TCamsModel::OnTableChanged() {
    const int now = table_.Active() ? table_.RowCount() : 0;
    if (now != rows_) {
        // Rows came or went (open, close, insert, delete, a dropped new row).
        beginResetModel();
        rows_ = now;
        endResetModel();
    } else if (rows_ > 0) {
        // A range wider than one cell, so an open cell editor keeps its text.
        emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
        // dataChanged covers cells only, and the marker in the vertical header changes with the
        // current record and its state.
        emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    }
    // Emitted last, because FollowTable asks the model for an index that may exist only once rows_
    // is up to date.
    emit TableChanged();
}

int TCamsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TCamsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::size(kGridColumns));
}

QVariant TCamsModel::data(const QModelIndex& index, int role) const {
    // The row is checked against the table and not against rows_, since the table may already be
    // shorter before OnTableChanged has run.
    if (!attached_ || !index.isValid() || !table_.Active() || index.row() >= table_.RowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const TCameraRow row = table_.Row(index.row());
    switch (kGridColumns[index.column()].Field) {
    case TCameraField::cfCamara:
        return ToQString(row.Camara);
    case TCameraField::cfNom:
        return ToQString(row.Nom);
    case TCameraField::cfMot:
        return ToQString(row.Mot);
    case TCameraField::cfAjuste:
        return ToQString(row.Ajuste);
    }
    return {};
}

QVariant TCamsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section >= 0 &&
        section < columnCount() && kGridColumns[section].Field == TCameraField::cfAjuste)
        return QText(camsgrid::kAjusteHint);
    if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && section >= 0 &&
        section < columnCount() && kGridColumns[section].Field == TCameraField::cfCamara)
        return QText(kCamaraHint);
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < columnCount() ? QText(kGridColumns[section].Title)
                                                       : QVariant();
    // The current row's marker: what the row is doing.
    if (!attached_ || !table_.Active() || section != table_.RecNo()) return QString();
    switch (table_.State()) {
    case TTableState::dsInsert:
        return QStringLiteral("*");
    case TTableState::dsEdit:
        return QStringLiteral("✎");
    default:
        return QStringLiteral("▶");
    }
}

Qt::ItemFlags TCamsModel::flags(const QModelIndex& index) const {
    if (!attached_ || !index.isValid() || !table_.Active()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool TCamsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!attached_ || !index.isValid() || role != Qt::EditRole || !table_.Active()) return false;
    // The result of RunHandler becomes that of setData. A refused correction is thrown before the
    // move and before SetField, so neither the current record nor the field changes.
    return RunHandler([&] {
        const TCameraField field = kGridColumns[index.column()].Field;
        std::string text = value.toString().toStdString();
        if (field == TCameraField::cfAjuste) {
            const std::optional<int64_t> shift = ParseTimeShift(text);
            if (!shift)
                throw EConvertError(
                    Text(TText::NotAClockCorrection, {text, timeshift::kFormatHint}));
            // Normalised before the comparison below, so "+1:00" typed over a stored "+01:00"
            // compares equal and sets no field.
            text = TimeShiftText(*shift);
        }
        // SetField names no row and works on the current record, so the table has to stand on this
        // one first.
        if (index.row() != table_.RecNo()) table_.MoveToRow(index.row());
        // An editor left without a change changes nothing.
        if (table_.Field(field) != text) table_.SetField(field, text);
    });
}

// Called at each key typed, but the first one does the work: once the table is in insert or edit
// the call returns at once.
void TCamsModel::StartEditing(int row) {
    if (!attached_ || !table_.Active() || Editing(table_)) return;
    if (row != table_.RecNo()) table_.MoveToRow(row);
    table_.Edit();
}

// --- TCamsDelegate ----------------------------------------------------------------

QWidget* TCamsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                     const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setMaxLength(TCamsModel::MaxLength(index.column()));
    // Each part of the pattern may be missing, so a half-typed "+1:" already satisfies the
    // validator and can be committed, to be judged by ParseTimeShift.
    if (kGridColumns[index.column()].Field == TCameraField::cfAjuste) {
        // Only what a correction is written with; setData checks the whole.
        editor->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral(" *[+\\-]?[0-9]{0,6}(:[0-9]{0,2}(:[0-9]{0,2})?)? *")),
            editor));
        editor->setToolTip(QText(camsgrid::kAjusteHint));
    }
    // The row enters its edit with the first key, as the navigator then shows.
    if (auto* model = qobject_cast<TCamsModel*>(const_cast<QAbstractItemModel*>(index.model()))) {
        const int row = index.row();
        // textEdited reports typing and not setText, so filling the editor starts no edit. With
        // the editor as context, the connection ends when the editor does.
        connect(editor, &QLineEdit::textEdited, editor,
                [model, row] { RunHandler([&] { model->StartEditing(row); }); });
    }
    return editor;
}

void TCamsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // A fresh editor is not modified, so its first fill still goes through the base class.
    if (const auto* line = qobject_cast<QLineEdit*>(editor); line && line->isModified()) return;
    QStyledItemDelegate::setEditorData(editor, index);
}

// --- TCamsGrid ------------------------------------------------------------------------

TCamsGrid::TCamsGrid(TCamsModel* model, QWidget* parent) : QTableView(parent), model_(model) {
    // Set before the column widths and the first FollowTable, as the header has no sections to
    // size until it has a model.
    setModel(model);
    setItemDelegate(new TCamsDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setAlternatingRowColors(true);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("WW")));
    setStatusTip(QText(kCamaraHint));
    setColumnWidth(0, 230);
    setColumnWidth(1, 200);
    setColumnWidth(2, 120);
    connect(model, &TCamsModel::TableChanged, this, &TCamsGrid::FollowTable);
    // A table that was open before the grid existed sends no signal now, so its current record is
    // fetched once by hand.
    FollowTable();
}

void TCamsGrid::CommitEditor() {
    if (state() != QAbstractItemView::EditingState) return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        // Goes through the delegate to setData while the editor still exists; NoHint then closes
        // it without opening the next cell.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

// The row may stay in the edit that the first key started; ending that is left to the caller, as
// BtnClick does with Cancel.
void TCamsGrid::DiscardEditor() {
    if (state() != QAbstractItemView::EditingState) return;
    if (QWidget* editor = indexWidget(currentIndex()))
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TCamsGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // The base commits an open editor into the row it was on, still current.
    QTableView::currentChanged(current, previous);
    // A move made by FollowTable came from the table and must not return to it. Below, a change of
    // column alone stays within the record and moves nothing.
    if (following_ || !current.isValid()) return;
    TCameraTable& table = model_->Table();
    if (!table.Active() || current.row() == table.RecNo()) return;
    // The grid counts a new row still pending; the table's move drops it
    // when unchanged, and MoveToRow keeps to the row the user clicked.
    RunHandler([&] { table.MoveToRow(current.row()); });
}

void TCamsGrid::FollowTable() {
    const TCameraTable& table = model_->Table();
    if (following_ || !table.Active() || table.RecNo() < 0) return;
    // setCurrentIndex runs currentChanged before it returns, so the flag must be up by then; the
    // guard restores it on leaving.
    const QScopedValueRollback guard(following_, true);
    const QModelIndex current = currentIndex();
    // The column is kept: from row 2, column 3, a table now at record 5 selects row 5, column 3.
    // With no current cell it is column 0.
    if (current.row() != table.RecNo())
        setCurrentIndex(model_->index(table.RecNo(), current.isValid() ? current.column() : 0));
}

// --- TCamsNavigator -------------------------------------------------------------------

TCamsNavigator::TCamsNavigator(TCamsGrid* grid, QWidget* parent) : QWidget(parent), grid_(grid) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const TNavigatorButton& b : kNavigatorButtons) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(b.Name));
        button->setText(QString::fromUtf8(b.Glyph));
        button->setToolTip(QText(b.Hint));
        button->setStatusTip(QText(b.Hint));
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QToolButton::clicked, this,
                [this, which = b.Button] { RunHandler([&] { BtnClick(which); }); });
        layout->addWidget(button);
        // Filed by enum value, so Button() does not depend on the order of kNavigatorButtons. A
        // value without a row there would leave a null pointer.
        buttons_[static_cast<size_t>(b.Button)] = button;
    }
    // The grid connected its own slot in its constructor and Qt calls slots in connection order,
    // so the grid has followed the table before the buttons are set.
    connect(grid->CamsModel(), &TCamsModel::TableChanged, this, &TCamsNavigator::UpdateButtons);
    UpdateButtons();
}

void TCamsNavigator::BtnClick(TNavigateBtn button) {
    TCameraTable& table = grid_->CamsModel()->Table();
    switch (button) {
    case TNavigateBtn::nbFirst:
        grid_->CommitEditor();
        table.First();
        break;
    case TNavigateBtn::nbPrior:
        grid_->CommitEditor();
        table.Prior();
        break;
    case TNavigateBtn::nbNext:
        grid_->CommitEditor();
        table.Next();
        break;
    case TNavigateBtn::nbLast:
        grid_->CommitEditor();
        table.Last();
        break;
    case TNavigateBtn::nbInsert: {
        grid_->CommitEditor();
        // Insert comes back through OnTableChanged, which may reset the model, so an index taken
        // before this call could not be used after it.
        table.Insert();
        // Typing goes into the new row's first cell, not into another control.
        const QModelIndex first = grid_->model()->index(table.RecNo(), 0);
        grid_->setFocus(Qt::OtherFocusReason);
        grid_->setCurrentIndex(first);
        grid_->edit(first);
        break;
    }
    case TNavigateBtn::nbDelete:
        // No confirmation asked.
        grid_->DiscardEditor();
        // The editor is closed by now, so its text cannot be committed into the row that takes the
        // deleted one's place.
        table.Delete();
        break;
    case TNavigateBtn::nbEdit:
        table.Edit();
        grid_->edit(grid_->currentIndex());
        break;
    case TNavigateBtn::nbPost:
        grid_->CommitEditor();
        // Tested after the commit, because handing over the text can itself start the edit. With
        // nothing changed the table is still browsing and there is nothing to post.
        if (Editing(table)) table.Post();
        break;
    case TNavigateBtn::nbCancel:
        grid_->DiscardEditor();
        table.Cancel();
        break;
    case TNavigateBtn::nbRefresh:
        grid_->DiscardEditor();
        // Without a handler the button only closes the editor.
        if (OnRefresh) OnRefresh();
        break;
    }
}

void TCamsNavigator::UpdateButtons() {
    const TCameraTable& table = grid_->CamsModel()->Table();
    const bool active = table.Active();
    // A row in edit turns Post and Cancel on and Edit and Refresh off; posting or cancelling swaps
    // the two pairs back.
    const bool editing = active && Editing(table);
    const bool hasRows = active && table.RowCount() > 0;
    const auto enable = [this](TNavigateBtn b, bool on) { Button(b)->setEnabled(on); };
    enable(TNavigateBtn::nbFirst, active && !table.Bof());
    enable(TNavigateBtn::nbPrior, active && !table.Bof());
    enable(TNavigateBtn::nbNext, active && !table.Eof());
    enable(TNavigateBtn::nbLast, active && !table.Eof());
    enable(TNavigateBtn::nbInsert, active);
    enable(TNavigateBtn::nbDelete, hasRows);
    enable(TNavigateBtn::nbEdit, active && !editing);
    enable(TNavigateBtn::nbPost, editing);
    enable(TNavigateBtn::nbCancel, editing);
    // Re-reading the file would drop the row being edited.
    enable(TNavigateBtn::nbRefresh, active && !editing);
}

} // namespace lumbrel
