#include "kit/dbedit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <functional>
#include <memory>
#include <optional>

#include "kit/application.h"
#include "kit/errors.h"
#include "kit/field.h"
#include "kit/words.h"

namespace kit {
namespace {

constexpr int kNoLimit = 32767;  // QLineEdit's own default

std::optional<bool>& imModeOverride() {
  static std::optional<bool> v;
  return v;
}

bool isLeaving(Qt::FocusReason r) {
  // Another window or a popup taking the focus is not leaving the edit.
  return r != Qt::ActiveWindowFocusReason && r != Qt::PopupFocusReason;
}

}  // namespace

QAccessibleInterface* editAccessible(const QString& className, QObject* object);

// The widget: a QLineEdit whose keys, commands and focus changes pass through TDBEdit.
class DBLineEdit : public QLineEdit {
 public:
  explicit DBLineEdit(TDBEdit& edit) : edit_(edit) {
    // Before setReadOnly below sends the first accessibility event.
    static const bool installed = (QAccessible::installFactory(editAccessible), true);
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    setReadOnly(true);
    setAcceptDrops(false);
    connect(this, &QLineEdit::textEdited, this, [this] { edit_.unsaved_ = true; });
  }
  ~DBLineEdit() override {
    if (filtering_) qApp->removeEventFilter(this);
  }

  // The edit for screen readers: set once TDBEdit is whole, cleared as it goes.
  TDBEdit* editor() const { return editor_; }
  void setEditor(TDBEdit* e) { editor_ = e; }

  // Sets the read-only state, keeping input methods on in the input-method mode.
  void setWritable(bool writable, bool imReady) {
    setReadOnly(!writable);
    setAttribute(Qt::WA_InputMethodEnabled, writable || imReady);
  }

  // What the student sees of the text: the caret and the selection.
  struct View {
    QString text;
    int cursor = 0;
    int selectionStart = -1;
    int selectionLength = 0;
  };
  View view() const {
    return View{text(), cursorPosition(), selectionStart(),
                static_cast<int>(selectedText().size())};
  }
  // Puts the caret and the selection back over the same text; a reload that changed the
  // text stands as it is.
  void restore(const View& v) {
    if (text() != v.text) return;
    if (v.selectionLength <= 0)
      setCursorPosition(v.cursor);
    else if (v.cursor == v.selectionStart)  // selected leftwards: the caret at the start
      setSelection(v.selectionStart + v.selectionLength, -v.selectionLength);
    else
      setSelection(v.selectionStart, v.selectionLength);
  }

  // Asks for the edit before a key or command that changes text; the key then acts on
  // what the student saw, whatever the edit's notices reloaded.
  bool startEdit() {
    if (edit_.link_.editing() || !edit_.canModify()) return true;
    const View seen = view();
    if (!edit_.requestEdit()) return false;
    restore(seen);
    return true;
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
      edit_.load();
      selectAll();
      e->accept();
      return;
    }
    const QString text = e->text();
    const bool typed = !text.isEmpty() && text.at(0) >= QLatin1Char(' ') &&
                       !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool requests = typed || key == Qt::Key_Backspace || key == Qt::Key_Delete ||
                          (key == Qt::Key_Insert && mods == Qt::ShiftModifier) ||
                          e->matches(QKeySequence::Cut) || e->matches(QKeySequence::Paste);
    if (typed && edit_.field_) {
      for (QChar c : text)
        if (!edit_.field_->isValidChar(c)) {
          QApplication::beep();
          e->accept();
          return;
        }
    }
    if (requests && !startEdit()) {
      e->accept();
      return;
    }
    // Writable only for an input method: nothing but a request may change the text.
    if (!requests && !edit_.link_.editing() && !isReadOnly() && changesText(e)) {
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

  void inputMethodEvent(QInputMethodEvent* e) override {
    if (!e->commitString().isEmpty() && !edit_.link_.editing() && edit_.canModify()) {
      // Composing may already have removed the selected text; the edit starts from what
      // the student sees, not from the reloaded stored text.
      const QString seen = text();
      const int caret = cursorPosition();
      if (!edit_.requestEdit()) {
        e->accept();
        return;
      }
      if (text() != seen) {
        setText(seen);
        setCursorPosition(caret);
      }
    }
    QLineEdit::inputMethodEvent(e);
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    // The middle button pastes the selection on X11: a paste command.
    if (e->button() == Qt::MiddleButton && QApplication::clipboard()->supportsSelection() &&
        !startEdit()) {
      e->accept();
      return;
    }
    QLineEdit::mouseReleaseEvent(e);
  }

  void contextMenuEvent(QContextMenuEvent* e) override {
    // The commands that change text ask for the edit first, as their keys do.
    const bool changeable = !isReadOnly() || (edit_.canModify() && !edit_.link_.editing());
    const bool selected = hasSelectedText();
    QMenu menu;
    auto add = [&](const QString& label, QKeySequence::StandardKey key, bool enabled, bool changes,
                   std::function<void()> command) {
      QAction* a = menu.addAction(label + QLatin1Char('\t') +
                                  QKeySequence(key).toString(QKeySequence::NativeText));
      a->setEnabled(enabled);
      connect(a, &QAction::triggered, this, [this, changes, command = std::move(command)] {
        if (changes && !startEdit()) return;
        if (changes && isReadOnly()) return;
        command();
      });
    };
    add(qtr_("&Undo"), QKeySequence::Undo, changeable && isUndoAvailable(), true,
        [this] { undo(); });
    add(qtr_("&Redo"), QKeySequence::Redo, !isReadOnly() && isRedoAvailable(), true,
        [this] { redo(); });
    menu.addSeparator();
    add(qtr_("Cu&t"), QKeySequence::Cut, changeable && selected, true, [this] { cut(); });
    add(qtr_("&Copy"), QKeySequence::Copy, selected, false, [this] { copy(); });
    add(qtr_("&Paste"), QKeySequence::Paste,
        changeable && !QApplication::clipboard()->text().isEmpty(), true, [this] { paste(); });
    add(qtr_("Delete"), QKeySequence::Delete, changeable && selected, true, [this] { del(); });
    menu.addSeparator();
    add(qtr_("Select All"), QKeySequence::SelectAll, !text().isEmpty(), false,
        [this] { selectAll(); });
    menu.exec(e->globalPos());
  }

  void focusInEvent(QFocusEvent* e) override {
    // Taking the focus back after a refused store keeps the text as typed, unsaved.
    if (isLeaving(e->reason()) && !regaining_) {
      edit_.load();
      edit_.updateWritable();
    }
    // The length limit holds while focused, also when the window gives the focus back.
    edit_.updateMaxLength();
    if (!filtering_) {
      qApp->installEventFilter(this);
      filtering_ = true;
    }
    QLineEdit::focusInEvent(e);
  }

  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    if (!isLeaving(e->reason())) return;
    if (filtering_) {
      qApp->removeEventFilter(this);
      filtering_ = false;
    }
    // The focus moved without asking first (a programmatic move): store now, and take
    // the focus back if the field refuses the text.
    if (edit_.unsaved_ && !edit_.tryLeave()) {
      // Back with the text as typed; a mouse press that took the focus is dropped.
      regaining_ = true;
      setFocus(Qt::OtherFocusReason);
      regaining_ = false;
      selectAll();
      dropPress_ = e->reason() == Qt::MouseFocusReason;
      return;
    }
    edit_.load();
    edit_.updateWritable();
    edit_.updateMaxLength();
  }

  bool focusNextPrevChild(bool next) override {
    if (!edit_.tryLeave()) return true;
    return QLineEdit::focusNextPrevChild(next);
  }

  // While focused: a click that would give the focus to another control of the window
  // first stores the text; if the field refuses it the click is dropped.
  bool eventFilter(QObject* watched, QEvent* e) override {
    const bool press =
        e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
    // The press whose focus change the field has just refused: Qt gives the focus on a
    // press before filters see it. A release or a key means that press has gone by.
    if (dropPress_ &&
        (press || e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyPress)) {
      dropPress_ = false;
      if (press && watched != this) return true;
    }
    if (press && watched->isWidgetType() && edit_.unsaved_ && hasFocus()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w != this && !isAncestorOf(w) && w->window() == window()) {
        QWidget* taker = w;
        while (taker && !(taker->isEnabled() && (taker->focusPolicy() & Qt::ClickFocus)))
          taker = taker->isWindow() ? nullptr : taker->parentWidget();
        if (taker && taker != this && !edit_.tryLeave()) return true;
      }
    }
    return QLineEdit::eventFilter(watched, e);
  }

 private:
  static bool changesText(QKeyEvent* e) {
    static const QKeySequence::StandardKey kChanging[] = {
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
    };
    for (auto k : kChanging)
      if (e->matches(k)) return true;
    return false;
  }

  TDBEdit& edit_;
  TDBEdit* editor_ = nullptr;
  bool filtering_ = false;
  bool regaining_ = false;  // taking the focus back after a refused store
  bool dropPress_ = false;  // the mouse press under way is dropped
};

// What a screen reader learns of a question field: an editable text that is read-only
// only while typing cannot change it. The line edit itself stays read-only until the
// first change asks the dataset for an edit, which Qt's own interface would announce.
class DBEditAccessible : public QAccessibleWidget,
                         public QAccessibleTextInterface,
                         public QAccessibleEditableTextInterface {
 public:
  explicit DBEditAccessible(DBLineEdit* w) : QAccessibleWidget(w, QAccessible::EditableText) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface)
      return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const TDBEdit* edit = editor();
    const bool typable = edit && (edit->writable() || edit->canModify());
    s.readOnly = !typable;
    s.editable = typable;
    s.selectableText = true;
    return s;
  }

  // Named by the field it shows unless given a name of its own, so a screen reader can
  // tell the fields apart: a line edit has no caption of its own.
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return line()->text();
    if (t == QAccessible::Name && line()->accessibleName().isEmpty())
      if (const TDBEdit* edit = editor()) return edit->dataField();
    return QAccessibleWidget::text(t);
  }

  // Text.
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !line()->hasSelectedText()) return;
    *start = line()->selectionStart();
    *end = line()->selectionEnd();
  }
  int selectionCount() const override { return line()->hasSelectedText() ? 1 : 0; }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) line()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    if (index == 0) line()->setSelection(start, end - start);
  }
  int cursorPosition() const override { return line()->cursorPosition(); }
  void setCursorPosition(int position) override { line()->setCursorPosition(position); }
  QString text(int start, int end) const override { return line()->text().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(line()->text().size()); }
  QRect characterRect(int offset) const override {
    // Measured from the caret, the one place in the text whose position is public.
    const QString t = line()->text();
    if (offset < 0 || offset >= t.size()) return QRect();
    const QFontMetrics fm(line()->font());
    const QRect caret = line()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int x = caret.x() + fm.horizontalAdvance(t.left(offset)) -
                  fm.horizontalAdvance(t.left(line()->cursorPosition()));
    const QRect r(x, caret.y(), fm.horizontalAdvance(t.at(offset)), caret.height());
    return r.translated(line()->mapToGlobal(QPoint(0, 0)));
  }
  int offsetAtPoint(const QPoint& point) const override {
    return line()->cursorPositionAt(line()->mapFromGlobal(point));
  }
  void scrollToSubstring(int start, int end) override {
    line()->setCursorPosition(end);
    line()->setCursorPosition(start);
  }
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return QString();
  }

  // Changes go the way typed ones do: they ask for the edit first.
  void deleteText(int start, int end) override { replaceText(start, end, QString()); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int start, int end, const QString& text) override {
    TDBEdit* edit = editor();
    if (!edit) return;
    if (!edit->writable() && edit->canModify() && !edit->requestEdit()) return;
    if (!edit->writable()) return;
    line()->setSelection(start, end - start);
    line()->insert(text);  // a change by the student: sets the unsaved flag
  }

 private:
  QLineEdit* line() const { return static_cast<QLineEdit*>(widget()); }
  TDBEdit* editor() const { return static_cast<DBLineEdit*>(widget())->editor(); }
};

QAccessibleInterface* editAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QLineEdit")) return nullptr;
  auto* w = dynamic_cast<DBLineEdit*>(object);
  return w ? new DBEditAccessible(w) : nullptr;
}

TDBEdit::TDBEdit(TComponent* owner) : TControl(owner, new DBLineEdit(*this)), link_(*this) {
  static_cast<DBLineEdit*>(widget())->setEditor(this);
  setTabStop(true);
}

TDBEdit::~TDBEdit() {
  destroying();
  if (auto* le = static_cast<DBLineEdit*>(widget())) le->setEditor(nullptr);
  link_.setDataSource(nullptr);
}

QLineEdit* TDBEdit::lineEdit() const {
  return static_cast<QLineEdit*>(widget());
}

bool TDBEdit::inputMethodMode() {
  if (imModeOverride()) return *imModeOverride();
  const QByteArray im = qgetenv("QT_IM_MODULE");
  return (!im.isEmpty() && im != "none" && im != "compose") || !qgetenv("XMODIFIERS").isEmpty();
}

void TDBEdit::setInputMethodMode(bool on) {
  imModeOverride() = on;
}

void TDBEdit::setDataSource(TDataSource* ds) {
  if (TDataSource* old = link_.dataSource()) removeFreeNotification(old);
  if (ds) freeNotification(ds);
  link_.setDataSource(ds);
  if (!ds) bindField();
}

void TDBEdit::setDataField(const QString& name) {
  dataField_ = name;
  if (!isLoading()) bindField();
}

void TDBEdit::setReadOnly(bool v) {
  readOnly_ = v;
  updateWritable();
}

void TDBEdit::notification(TComponent* component, Operation operation) {
  TControl::notification(component, operation);
  if (operation == Operation::Remove && component == link_.dataSource()) {
    link_.setDataSource(nullptr);
    bindField();
  }
}

bool TDBEdit::canModify() const {
  return field_ && !readOnly_ && field_->canModify();
}

bool TDBEdit::writable() const {
  return lineEdit() && !lineEdit()->isReadOnly();
}

void TDBEdit::bindField() {
  field_ = nullptr;
  if (link_.active() && !dataField_.isEmpty() && !isLoading()) {
    TDataSet* ds = link_.dataSet();
    TField* f = ds ? ds->findField(dataField_) : nullptr;
    if (!f) {
      load();
      updateWritable();
      databaseError(QStringLiteral("Field '%1' not found").arg(dataField_), this);
    }
    field_ = f;
  }
  load();
  updateWritable();
  updateMaxLength();
}

void TDBEdit::recordChanged(TField* field) {
  if (field && field != field_) return;
  if (field && storing_) return;  // our own assignment coming back
  load();
  updateMaxLength();
}

void TDBEdit::updateWritable() {
  auto* le = static_cast<DBLineEdit*>(widget());
  if (!le) return;
  const bool modifiable = canModify();
  const bool editing = link_.editing() && modifiable;
  const bool imReady = modifiable && inputMethodMode() && le->hasFocus();
  le->setWritable(editing || imReady, imReady);
}

void TDBEdit::updateMaxLength() {
  QLineEdit* le = lineEdit();
  if (!le) return;
  // A stored text longer than the field keeps its length; nothing more is taken.
  const int limit = field_ && field_->isText() && le->hasFocus()
                        ? std::max(field_->size(), static_cast<int>(le->text().size()))
                        : kNoLimit;
  // Setting the limit sets the text again, which drops the caret and the selection.
  if (le->maxLength() == limit) return;
  auto* dle = static_cast<DBLineEdit*>(le);
  const DBLineEdit::View seen = dle->view();
  le->setMaxLength(limit);
  dle->restore(seen);
}

void TDBEdit::load() {
  QLineEdit* le = lineEdit();
  if (!le) return;
  QString text;
  if (field_) text = le->hasFocus() && canModify() ? field_->editText() : field_->displayText();
  // The same text again keeps the caret and the selection (an edit starting from a key).
  if (le->text() != text) {
    le->setMaxLength(kNoLimit);
    le->setText(text);
    // A new text is read from its start, as an edit box shows it; QLineEdit leaves the
    // caret at the end, which scrolls a long question to its last words.
    le->setCursorPosition(0);
  }
  unsaved_ = false;
  updateMaxLength();
}

void TDBEdit::store() {
  if (!unsaved_ || !field_ || !lineEdit()) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(storing_);
  field_->setText(lineEdit()->text());
  unsaved_ = false;
}

bool TDBEdit::requestEdit() {
  try {
    link_.edit();
  } catch (...) {
    reportException(std::current_exception());
    return false;
  }
  updateWritable();
  return writable();
}

bool TDBEdit::tryLeave() {
  if (!unsaved_) return true;
  try {
    store();
  } catch (...) {
    if (QLineEdit* le = lineEdit()) le->selectAll();
    reportException(std::current_exception());
    return false;
  }
  return true;
}

void TDBEdit::fontChanged() {
  applyBounds();
}

QRect TDBEdit::adjustBounds(const QRect& r) const {
  if (!widget() || isLoading()) return r;
  // The height follows the font: its cell height and the sunken border's 8 pixels.
  return QRect(r.topLeft(), QSize(r.width(), QFontMetrics(widget()->font()).height() + 8));
}

void TDBEdit::loaded() {
  TControl::loaded();
  bindField();
}

}  // namespace kit
