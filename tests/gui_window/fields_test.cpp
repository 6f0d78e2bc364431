// The question fields driven by keys and clicks: when they ask for an edit, Esc, storing
// on leaving, the length limit, the memo kind and the empty question set.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "kit/errors.h"
#include "tests/gui_window/bank.h"

using testbank::Exam;
using testbank::Folder;
using testbank::Row;
using State = kit::DataSetState;

namespace {

// Each row follows the order question, a, b, c, d, which is also the order of fields 1 to 5: on
// the first row, field 2 shows "three" and field 3 shows "four". Two rows are needed so that a
// test can move off a record and come back to it.
const std::vector<Row> kQuestions = {
    {"What is 2+2?", "three", "four", "five", "six"},
    {"Second?", "p", "q", "r", "s"},
};

// Every test gets its own folder, bank and pair of modules. The member order matters: folder_ is
// built first, so the temporary folder is already current when exam_ exists, and it is destroyed
// after exam_, so the modules are gone before the old folder is restored and the temporary one
// removed.
class Fields : public ::testing::Test {
 protected:
  // Builds the bank before the modules, which expect to find chose.mdb in the current folder. The
  // bytes are kept once the bank is complete but before the program runs, so a later difference
  // comes from the program and not from make.
  void open(const std::vector<mdb::NewColumn>& cols = testbank::questionColumns(),
            const std::vector<Row>& rows = kQuestions) {
    testbank::make("chose.mdb", "123", cols, rows);
    original_ = testbank::readFile("chose.mdb");
    exam_.create();
    exam_.show();
  }
  // Enters field n as Tab does: its whole text selected.
  void enter(int n) {
    // The Tab reason is what makes a QLineEdit select its whole text. Qt ignores setFocus on a
    // widget that already has the focus, so calling this twice for the same field does not enter
    // it again.
    exam_.line(n)->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
  }
  // Reads the current record held by the data set, which is neither the text on screen nor the
  // file. Typed text passes through three places: exam_.text(n) changes at once, stored() when the
  // field stores, and the file when the record is posted.
  QString stored(const char* field) const {
    return exam_.set()->fieldByName(QString::fromLatin1(field))->asString();
  }
  // Compares whole files byte by byte. A file that cannot be opened reads as empty, so it counts
  // as changed whenever original_ holds anything.
  bool fileUnchanged() const { return testbank::readFile("chose.mdb") == original_; }

  Folder folder_;
  Exam exam_;
  QByteArray original_;
};

TEST_F(Fields, KeysThatAskForAnEditAndKeysThatDoNot) {
  open();
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    bool edits;
  };
  const Case cases[] = {
      {"letter", Qt::Key_X, Qt::NoModifier, true},
      {"space", Qt::Key_Space, Qt::NoModifier, true},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, true},
      {"Delete", Qt::Key_Delete, Qt::NoModifier, true},
      {"Ctrl+Delete", Qt::Key_Delete, Qt::ControlModifier, true},
      {"Shift+Insert", Qt::Key_Insert, Qt::ShiftModifier, true},
      {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, true},
      {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, true},
      {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, false},
      {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier, false},
      {"Left", Qt::Key_Left, Qt::NoModifier, false},
      {"Right", Qt::Key_Right, Qt::NoModifier, false},
      {"Home", Qt::Key_Home, Qt::NoModifier, false},
      {"End", Qt::Key_End, Qt::NoModifier, false},
      {"Enter", Qt::Key_Return, Qt::NoModifier, false},
  };
  for (const Case& c : cases) {
    // Drops the edit begun by the previous case, so that each key is tried from Browse. The
    // assertion below stops the test if that did not happen.
    exam_.set()->cancel();
    enter(2);
    ASSERT_EQ(exam_.set()->state(), State::Browse) << c.name;
    QTest::keyClick(exam_.line(2), Qt::Key(c.key), c.mods);
    EXPECT_EQ(exam_.set()->state(), c.edits ? State::Edit : State::Browse) << c.name;
    // The line edit is read-only exactly while no edit is under way, so it must become writable
    // with the same key that starts the edit.
    EXPECT_EQ(exam_.line(2)->isReadOnly(), !c.edits) << c.name;
  }
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Fields, TypingReplacesTheSelectedTextAndWritesNothing) {
  open();
  enter(2);
  EXPECT_EQ(exam_.line(2)->selectedText(), "three");
  QTest::keyClicks(exam_.line(2), "Tres");
  EXPECT_EQ(exam_.text(2), "Tres");
  EXPECT_TRUE(exam_.edit(2)->unsaved());
  EXPECT_EQ(stored("a"), "three");  // not stored until it leaves
  EXPECT_TRUE(fileUnchanged());
}

// The window gives the focus back to a field as it becomes active, without the field
// being entered: the first key that starts the edit still acts on the selection shown.
TEST_F(Fields, SelectingAllThenAKeyThatStartsTheEditReplacesTheSelection) {
  open();
  struct Select {
    const char* name;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
  };
  const Select selects[] = {
      {"Ctrl+A", {{Qt::Key_A, Qt::ControlModifier}}},
      {"Home Shift+End", {{Qt::Key_Home, Qt::NoModifier}, {Qt::Key_End, Qt::ShiftModifier}}},
  };
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* text;  // what the field shows, and the move posts
  };
  const Key keys[] = {
      {"x", Qt::Key_X, Qt::NoModifier, "x"},
      {"Delete", Qt::Key_Delete, Qt::NoModifier, ""},
      {"Backspace", Qt::Key_Backspace, Qt::NoModifier, ""},
      {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, ""},
      {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, "pasted"},
  };
  // Gives the focus without selecting the text, unlike enter(). The focus is cleared first because
  // setFocus would otherwise do nothing on later passes. An ASSERT inside a lambda returns only
  // from the lambda, so the test itself goes on after such a failure.
  auto focusAsTheWindowDoes = [&](const std::string& what) {
    exam_.set()->first();
    exam_.line(2)->clearFocus();
    exam_.line(2)->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(exam_.line(2)->hasFocus()) << what;
    ASSERT_EQ(exam_.set()->state(), State::Browse) << what;
  };
  for (const Select& sel : selects) {
    // The passes build on each other, since each one posts its result: field a starts as "three",
    // becomes "x", then stays empty through Delete, Backspace and Ctrl+X, and ends as "pasted".
    // The second selection method starts from that "pasted".
    for (const Key& k : keys) {
      const std::string what = std::string(sel.name) + " then " + k.name;
      focusAsTheWindowDoes(what);
      QApplication::clipboard()->setText("pasted");
      for (const auto& [key, mods] : sel.keys) QTest::keyClick(exam_.line(2), key, mods);
      // Compares with the text shown rather than a fixed string, because the text differs from
      // pass to pass. It also holds for an empty field, where both sides are empty.
      ASSERT_EQ(exam_.line(2)->selectedText(), exam_.text(2)) << what;
      QTest::keyClick(exam_.line(2), k.key, k.mods);
      EXPECT_EQ(exam_.set()->state(), State::Edit) << what;
      EXPECT_EQ(exam_.text(2), k.text) << what;
      exam_.set()->next();  // stores and posts what the student sees
      // Going to the other record and back makes the field show the record again, so the checks
      // below see what was posted and not what was left over from typing.
      exam_.set()->prior();
      EXPECT_EQ(exam_.text(2), k.text) << what;
      EXPECT_EQ(stored("a"), k.text) << what;
    }
    // Once the edit has begun, the same keys replace the selection as in any edit box.
    const std::string what = std::string(sel.name) + " while editing";
    focusAsTheWindowDoes(what);
    // End removes any selection, so "12" is added to the "pasted" left by the loop above. The
    // later "again" must then replace all of "pasted12", while the edit is already open.
    QTest::keyClick(exam_.line(2), Qt::Key_End);
    QTest::keyClicks(exam_.line(2), "12");
    ASSERT_EQ(exam_.set()->state(), State::Edit) << what;
    for (const auto& [key, mods] : sel.keys) QTest::keyClick(exam_.line(2), key, mods);
    QTest::keyClicks(exam_.line(2), "again");
    EXPECT_EQ(exam_.text(2), "again") << what;
    exam_.set()->cancel();
  }
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Fields, EscRestoresTheStoredTextSelectedAndKeepsTheEdit) {
  open();
  enter(2);
  QTest::keyClicks(exam_.line(2), "changed");
  QTest::keyClick(exam_.line(2), Qt::Key_Tab);  // DBEdit2 stores into the record
  ASSERT_TRUE(exam_.line(3)->hasFocus());
  QTest::keyClicks(exam_.line(3), "other");
  QTest::keyClick(exam_.line(3), Qt::Key_Escape);
  EXPECT_EQ(exam_.text(3), "four");
  EXPECT_EQ(exam_.line(3)->selectedText(), "four");
  EXPECT_FALSE(exam_.edit(3)->unsaved());
  // Esc takes back only the focused field's text. Had it cancelled the whole record, the state
  // would be Browse and field a would read "three" again.
  EXPECT_EQ(exam_.set()->state(), State::Edit);
  EXPECT_EQ(stored("a"), "changed");  // the other field's stored text stays
  EXPECT_EQ(exam_.text(2), "changed");
}

TEST_F(Fields, LeavingByTabOrClickStoresWithoutPosting) {
  open();
  enter(2);
  QTest::keyClicks(exam_.line(2), "by tab");
  QTest::keyClick(exam_.line(2), Qt::Key_Tab);
  EXPECT_EQ(stored("a"), "by tab");
  EXPECT_FALSE(exam_.edit(2)->unsaved());

  QTest::keyClicks(exam_.line(3), "by click");
  QTest::mouseClick(exam_.line(4), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(exam_.line(4)->hasFocus());
  EXPECT_EQ(stored("b"), "by click");
  // Clicking places the caret and selects nothing.
  EXPECT_FALSE(exam_.line(4)->hasSelectedText());

  // Two fields have now been stored, yet the record is still being edited: storing changes the
  // record in memory, and the file stays as it was until a post.
  EXPECT_EQ(exam_.set()->state(), State::Edit);
  EXPECT_TRUE(exam_.set()->modified());
  EXPECT_TRUE(fileUnchanged());
}

TEST_F(Fields, ALongTextShowsFromItsStartAtStartUpAndAfterEveryMove) {
  const std::string longText =
      "下列哪一项是正确的？请仔细阅读每个选项后再作答，选出你认为最正确的一项，"
      "每题只有一个正确答案。";
  open(testbank::questionColumns(), {{longText, longText, "b", "c", "d"},
                                     {"第一行\n第二行，" + longText, "a", "b", "c", longText}});
  // The first character stands at the field's left edge, the caret before it (the line
  // edit scrolls its text when it paints).
  auto fromStart = [&](int n) {
    QLineEdit* le = exam_.line(n);
    // Painting at once brings the scroll position up to date before it is measured. The point one
    // pixel from the left then maps to character 0 only if the text is not scrolled.
    le->repaint();
    return le->cursorPosition() == 0 && le->cursorPositionAt(QPoint(1, le->height() / 2)) == 0;
  };
  // The text has to be wider than the field, or it would show from its start whatever the
  // scrolling did and the checks would prove nothing.
  ASSERT_GT(exam_.line(1)->fontMetrics().horizontalAdvance(exam_.text(1)), exam_.line(1)->width());
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fromStart(n)) << "at start-up, field " << n;

  QTest::mouseClick(exam_.next()->widget(), Qt::LeftButton);
  ASSERT_TRUE(exam_.text(1).startsWith(QStringLiteral("第一行\n")));
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fromStart(n)) << "after Next, field " << n;

  // A move by key while a field holds the focus shows the new text from its start too.
  enter(5);
  // Field 5 was just entered by Tab with its long text selected, so the caret has to return to the
  // start although the focus never leaves the field.
  QTest::keyClick(exam_.line(5), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(exam_.text(1).toStdString(), longText);
  for (int n = 1; n <= 5; ++n) EXPECT_TRUE(fromStart(n)) << "after Alt+P, field " << n;

  // Entered by Tab, a field selects its whole text; by a click, the caret goes there.
  enter(2);
  EXPECT_EQ(exam_.line(2)->selectedText(), exam_.text(2));
  const QPoint at(exam_.line(1)->width() / 2, exam_.line(1)->height() / 2);
  // The expected caret is worked out before the click, while the text is still scrolled to its
  // start. It must be above 0, since 0 is where the caret would stand if the click had not moved
  // it.
  const int clicked = exam_.line(1)->cursorPositionAt(at);
  QTest::mouseClick(exam_.line(1), Qt::LeftButton, {}, at);
  EXPECT_FALSE(exam_.line(1)->hasSelectedText());
  EXPECT_GT(clicked, 0);
  EXPECT_EQ(exam_.line(1)->cursorPosition(), clicked);
  EXPECT_TRUE(exam_.reports().isEmpty());
}

TEST_F(Fields, ClosingWithAnUnpostedChangeLeavesTheFileUnchanged) {
  open();
  enter(2);
  QTest::keyClicks(exam_.line(2), "lost");
  QTest::keyClick(exam_.line(2), Qt::Key_Tab);
  QTest::keyClicks(exam_.line(3), "also lost");
  // At this point "lost" is in the record and "also lost" only in the field, so both kinds of
  // pending change are covered. The modules are destroyed here, ahead of the fixture's own
  // teardown, so that the file can be checked after closing.
  exam_.app().destroyModules();
  EXPECT_TRUE(exam_.app().modules().isEmpty());
  EXPECT_TRUE(fileUnchanged());
}

TEST_F(Fields, TheFieldSizeLimitsTheTextWhileFocused) {
  // With a size of 6, "abc" has room for three more characters, so typing "defghij" stops at
  // "abcdef". Pasting ten characters over the selection keeps the first six, "012345".
  open(testbank::questionColumns(6), {{"q", "abc", "b", "c", "d"}});
  enter(2);
  QTest::keyClick(exam_.line(2), Qt::Key_End);
  QTest::keyClicks(exam_.line(2), "defghij");
  EXPECT_EQ(exam_.text(2), "abcdef");
  QTest::keyClick(exam_.line(2), Qt::Key_A, Qt::ControlModifier);
  QApplication::clipboard()->setText("0123456789");
  QTest::keyClick(exam_.line(2), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(exam_.text(2), "012345");
  QTest::keyClick(exam_.line(2), Qt::Key_Tab);
  EXPECT_EQ(stored("a"), "012345");
  // 32767 is QLineEdit's own default maximum.
  EXPECT_EQ(exam_.line(2)->maxLength(), 32767);  // no limit while it is not focused
}

TEST_F(Fields, AMemoFieldShowsItsKindAndRefusesText) {
  auto cols = testbank::questionColumns();
  cols[2].kind = mdb::Kind::Memo;  // b
  cols[3].kind = mdb::Kind::Memo;  // c
  open(cols, {{"q", "a", "long text", std::nullopt, "d"}});
  // The capitals tell whether the memo holds anything: b has text and shows "(MEMO)", c is null
  // and shows "(Memo)".
  EXPECT_EQ(exam_.text(3), "(MEMO)");
  EXPECT_EQ(exam_.text(4), "(Memo)");
  enter(3);
  EXPECT_EQ(exam_.text(3), "(MEMO)");
  QTest::keyClicks(exam_.line(3), "new");
  EXPECT_EQ(exam_.text(3), "new");
  QTest::keyClick(exam_.line(3), Qt::Key_Tab);
  // Leaving the field tries to store the text, and the refusal is reported. The count must be
  // asserted before the first report is read by index.
  ASSERT_EQ(exam_.reports().size(), 1);
  EXPECT_EQ(exam_.reports()[0], "Cannot access field 'b' as type Text");
  // The focus stays with the text as typed, wholly selected and still unsaved.
  EXPECT_TRUE(exam_.line(3)->hasFocus());
  EXPECT_EQ(exam_.line(3)->selectedText(), "new");
  EXPECT_TRUE(exam_.edit(3)->unsaved());
  // A click elsewhere is refused the same way.
  QTest::mouseClick(exam_.line(5), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(exam_.line(3)->hasFocus());
  EXPECT_EQ(exam_.reports().size(), 2);
  EXPECT_EQ(exam_.text(3), "new");
  EXPECT_TRUE(exam_.edit(3)->unsaved());
}

TEST_F(Fields, TypingIntoAnEmptyQuestionSetStartsANewQuestion) {
  open(testbank::questionColumns(), {});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(exam_.text(i), "");
  enter(1);
  QTest::keyClick(exam_.line(1), Qt::Key_Q);
  // With no record to edit, the first key opens a new one, hence Insert and not Edit. It is not
  // posted, so the file stays the same.
  EXPECT_EQ(exam_.set()->state(), State::Insert);
  EXPECT_EQ(exam_.text(1), "q");
  EXPECT_TRUE(fileUnchanged());
}

TEST_F(Fields, AFieldOfAnotherKindTakesOnlyItsCharactersAndBeepsAtOthers) {
  auto cols = testbank::questionColumns();
  cols[1].kind = mdb::Kind::Long;  // a
  open(cols, {{"q", "12", "b", "c", "d"}});
  enter(2);
  QTest::keyClick(exam_.line(2), Qt::Key_X);
  EXPECT_EQ(exam_.set()->state(), State::Browse);  // dropped, no edit asked
  EXPECT_EQ(exam_.text(2), "12");
  // End drops the selection made by enter(), so the digits are added after "12" and do not replace
  // it.
  QTest::keyClick(exam_.line(2), Qt::Key_End);
  QTest::keyClicks(exam_.line(2), "34567890123");
  EXPECT_EQ(exam_.set()->state(), State::Edit);
  EXPECT_EQ(exam_.text(2), "1234567890123");  // no length limit for numbers
}

TEST_F(Fields, SwitchingToAnotherWindowNeitherStoresNorDiscards) {
  open();
  enter(2);
  QTest::keyClicks(exam_.line(2), "kept");
  QWidget other;
  other.show();
  other.activateWindow();
  (void)QTest::qWaitForWindowActive(&other);
  // Losing the focus to another window does not count as leaving the field: the record keeps
  // "three" while the field keeps "kept", still unsaved.
  EXPECT_EQ(stored("a"), "three");
  EXPECT_EQ(exam_.text(2), "kept");
  Form1->window()->activateWindow();
  (void)QTest::qWaitForWindowActive(Form1->window());
  EXPECT_TRUE(exam_.line(2)->hasFocus());
  EXPECT_EQ(exam_.text(2), "kept");
  EXPECT_TRUE(exam_.edit(2)->unsaved());
}

TEST_F(Fields, WithAnInputMethodTheFirstCommittedCharacterAsksForTheEdit) {
  // The mode is static and so shared by all fields, and it is set before the form is created.
  kit::TDBEdit::setInputMethodMode(true);
  open();
  enter(2);
  // Writable at once so that the input method can compose, but not yet editing.
  EXPECT_FALSE(exam_.line(2)->isReadOnly());
  EXPECT_EQ(exam_.set()->state(), State::Browse);
  // Text still being composed is not yet part of the field, so it must not start an edit. Only the
  // commit does, and it replaces the selected "three".
  QInputMethodEvent preedit(QString::fromUtf8("zhong"), {});
  QApplication::sendEvent(exam_.line(2), &preedit);
  EXPECT_EQ(exam_.set()->state(), State::Browse);
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("中"));
  QApplication::sendEvent(exam_.line(2), &commit);
  EXPECT_EQ(exam_.set()->state(), State::Edit);
  EXPECT_EQ(exam_.text(2), QString::fromUtf8("中"));
  // Later tests expect a read-only field in Browse, so the mode must be switched back. The checks
  // above are all EXPECTs, which let the test run on to this line after a failure.
  kit::TDBEdit::setInputMethodMode(false);
}

TEST_F(Fields, ContextMenuPasteAsksForTheEditFirst) {
  open();
  enter(2);
  QApplication::clipboard()->setText("pasted");
  // The results are checked straight after sendEvent, so the menu has to be answered while that
  // call is still running. The timer is therefore queued before the event is sent.
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
      if (a->text().startsWith("&Paste")) {
        // Paste must be offered even though the field is still read-only, a state in which
        // QLineEdit's standard menu disables it.
        EXPECT_TRUE(a->isEnabled());
        menu->close();
        a->trigger();
        return;
      }
    // Without a paste command, the failure lists what the menu did offer, and the menu is closed
    // so that it does not stay open.
    QStringList names;
    for (QAction* a : menu->actions()) names << a->objectName() + "=" + a->text();
    ADD_FAILURE() << "no paste command: " << names.join(",").toStdString();
    menu->close();
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5),
                      exam_.line(2)->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(exam_.line(2), &e);
  EXPECT_EQ(exam_.set()->state(), State::Edit);
  EXPECT_EQ(exam_.text(2), "pasted");
  EXPECT_TRUE(exam_.edit(2)->unsaved());
}

TEST_F(Fields, TheUpdateRecordRequestStoresEveryFieldAndAMovePostsIt) {
  open();
  enter(3);
  QTest::keyClicks(exam_.line(3), "vier");
  // Stores the field's text without a change of focus and without posting. The caret therefore
  // stays after "vier", and the "!" typed next makes "vier!".
  exam_.set()->updateRecord();
  EXPECT_EQ(stored("b"), "vier");
  EXPECT_FALSE(exam_.edit(3)->unsaved());
  EXPECT_TRUE(exam_.line(3)->hasFocus());  // the focus does not move
  EXPECT_TRUE(fileUnchanged());

  QTest::keyClicks(exam_.line(3), "!");
  exam_.set()->next();  // stores the unsaved "!", posts, moves
  EXPECT_FALSE(fileUnchanged());
  // This "q" is column b of the second question, which shows that the move took place.
  EXPECT_EQ(exam_.text(3), "q");
  EXPECT_TRUE(exam_.line(3)->hasFocus());
  exam_.set()->prior();
  EXPECT_EQ(exam_.text(3), "vier!");
}

TEST_F(Fields, AFieldThatRefusesItsTextFailsTheRequestThatAsked) {
  auto cols = testbank::questionColumns();
  cols[2].kind = mdb::Kind::Memo;  // b
  open(cols, {{"q", "a", "memo", "c", "d"}});
  enter(3);
  QTest::keyClicks(exam_.line(3), "x");
  // The move first asks the fields to store, and the memo's refusal reaches the caller as an
  // exception. The move is given up before anything is posted: the edit stays open, the text stays
  // unsaved and the file is untouched.
  EXPECT_THROW(exam_.set()->next(), kit::Exception);
  EXPECT_EQ(exam_.set()->state(), State::Edit);
  EXPECT_TRUE(exam_.edit(3)->unsaved());
  EXPECT_TRUE(fileUnchanged());
}

}  // namespace
