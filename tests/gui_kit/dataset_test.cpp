// Dataset states, BOF/EOF, notices, editing and failure texts over an in-memory snapshot.
#include <gtest/gtest.h>

#include <QPointer>

#include "kit/application.h"
#include "kit/errors.h"
#include "memory_dataset.h"

using kit::DataSetState;
using kittest::MemoryDataSet;
using kittest::MemoryTable;
using kittest::RecordingLink;

namespace {

// Drives a dataset through opening, moving, editing and failing over a MemoryTable, while a
// RecordingLink listens through a data source. After bind has connected the three, a test acts on
// the dataset and checks up to three views of the result: its state, flags and field texts, the
// notices in link.heard, and the cells and write count of the table. The order of notices is part
// of what is promised, so most lists are compared as a whole. FieldTest works without a source and
// covers what the field classes accept and show.
std::string cell(const MemoryTable& t, std::size_t row, std::size_t col) {
  // A value that holds no text gives a null pointer, shown as "<null>" so that it differs from an
  // empty string. A row or column out of range throws.
  const auto* s = t.rows.at(row).at(col).as<std::string>();
  return s ? *s : std::string("<null>");
}

template <class F>
QString failureOf(F&& f) {
  // Turns a failure into text that can be compared. If nothing is thrown, the marker below makes
  // the comparison fail visibly.
  try {
    f();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("<no failure>");
}

class DataSetTest : public testing::Test {
 protected:
  // Can be called again within a test: the assignment destroys the former dataset, which detaches
  // it from the source. The link keeps what it has heard, including the notices of that change, so
  // a caller that compares lists clears it afterwards.
  void bind(MemoryTable& t) {
    ds = std::make_unique<MemoryDataSet>(t);
    ds->setName("Q1");
    source.setDataSet(ds.get());
    link.setDataSource(&source);
  }
  QString text(const char* field) const { return ds->fieldByName(field)->asString(); }

  // Members are destroyed in reverse, so the link goes first, then the dataset, then the source.
  kit::TDataSource source;
  std::unique_ptr<MemoryDataSet> ds;
  RecordingLink link;
};

TEST_F(DataSetTest, OpenSetsBofAndShowsFirstRowOrNothing) {
  MemoryTable rows = kittest::textTable({"a"}, {{"one"}, {"two"}});
  bind(rows);
  ds->open();
  EXPECT_EQ(ds->state(), DataSetState::Browse);
  EXPECT_TRUE(ds->bof());
  EXPECT_FALSE(ds->eof());
  EXPECT_EQ(text("A"), "one");
  EXPECT_EQ(source.state(), DataSetState::Browse);
  // Binding the closed dataset sent no notice; the list has collected since the fixture was made.
  EXPECT_EQ(link.heard, QStringList{"active"});

  MemoryTable empty = kittest::textTable({"a", "b"}, {});
  bind(empty);
  link.heard.clear();
  ds->open();
  EXPECT_TRUE(ds->bof());
  EXPECT_TRUE(ds->eof());
  EXPECT_TRUE(ds->isEmpty());
  ASSERT_EQ(ds->fields().size(), 2);
  // With no record at all, a field reads as empty text and does not fail.
  EXPECT_EQ(text("b"), "");
  ds->next();
  ds->prior();
  // Each move settles first (the browse check), then stops at the set flag: no scroll.
  EXPECT_EQ(link.heard, (QStringList{"active", "check", "check"}));
  ds->edit();  // on an empty set: insert
  EXPECT_EQ(ds->state(), DataSetState::Insert);
  EXPECT_FALSE(ds->isEmpty());  // the new record is current
  ds->cancel();
  EXPECT_TRUE(ds->isEmpty());
}

// Moves over one and three rows: {op, BOF, EOF, current text} after each step.
TEST_F(DataSetTest, BofAndEofFollowTheMoves) {
  struct Step {
    char op;
    bool bof, eof;
    const char* current;
  };
  struct Case {
    std::vector<std::vector<std::string>> rows;
    std::vector<Step> steps;
  };
  // EOF is set by a move that finds no further row, not by reaching the last one. With three rows,
  // two steps reach r3 with EOF clear, and the third sets it and stays on r3. A step back from
  // there goes to r2, not to r3 again. The last and first moves set their flag at once.
  const std::vector<Case> cases = {
      {{{"r1"}},
       {{'n', false, true, "r1"},
        {'n', false, true, "r1"},
        {'p', true, false, "r1"},
        {'p', true, false, "r1"}}},
      {{{"r1"}, {"r2"}, {"r3"}},
       {{'n', false, false, "r2"},
        {'n', false, false, "r3"},
        {'n', false, true, "r3"},
        {'p', false, false, "r2"},
        {'p', false, false, "r1"},
        {'p', true, false, "r1"},
        {'l', false, true, "r3"},
        {'f', true, false, "r1"}}},
  };
  for (const Case& c : cases) {
    MemoryTable t = kittest::textTable({"a"}, c.rows);
    bind(t);
    ds->open();
    int i = 0;
    for (const Step& s : c.steps) {
      link.heard.clear();
      switch (s.op) {
        case 'n':
          ds->next();
          break;
        case 'p':
          ds->prior();
          break;
        case 'f':
          ds->first();
          break;
        case 'l':
          ds->last();
          break;
      }
      // Names the case and the step in a failure message, since all steps share the same checks.
      SCOPED_TRACE(testing::Message() << c.rows.size() << " rows, step " << i++);
      EXPECT_EQ(ds->bof(), s.bof);
      EXPECT_EQ(ds->eof(), s.eof);
      EXPECT_EQ(text("a"), s.current);
    }
  }
}

TEST_F(DataSetTest, EditAssignAndMoveSendNoticesInOrderAndPostOnce) {
  MemoryTable t = kittest::textTable({"a", "b"}, {{"a1", "b1"}, {"a2", "b2"}});
  bind(t);
  ds->open();
  link.heard.clear();
  ds->edit();
  ds->fieldByName("a")->setAsString("new");
  EXPECT_TRUE(ds->modified());
  // Only column a was assigned; column b must come through the post unchanged.
  EXPECT_EQ(ds->assignedFields().size(), 1);
  ds->next();
  // The first four notices come from edit and the assignment, the rest from next. There is one
  // "update" more than in a move with nothing assigned. The edit ends with "browsing" before "set"
  // and "scroll" tell of the new row.
  EXPECT_EQ(link.heard, (QStringList{"check", "editing", "record", "field:a", "check", "update",
                                     "update", "check", "browsing", "set", "scroll"}));
  EXPECT_EQ(t.writes, 1);
  EXPECT_EQ(cell(t, 0, 0), "new");
  EXPECT_EQ(cell(t, 0, 1), "b1");
  EXPECT_EQ(text("a"), "a2");
  EXPECT_FALSE(ds->modified());
}

TEST_F(DataSetTest, MoveWithNothingAssignedCancelsAndWritesNothing) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}, {"a2"}});
  bind(t);
  ds->open();
  ds->edit();
  // Drops the notices of edit, so the list below belongs to the move alone.
  link.heard.clear();
  // An edit without any assignment is cancelled by the move, not posted: one update request and no
  // write.
  ds->next();
  EXPECT_EQ(link.heard, (QStringList{"check", "update", "check", "browsing", "set", "scroll"}));
  EXPECT_EQ(t.writes, 0);
  EXPECT_EQ(text("a"), "a2");
}

TEST_F(DataSetTest, UnsavedTextStoredOnTheUpdateRequestIsPosted) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}});
  bind(t);
  ds->open();
  ds->edit();
  bool sawUpdating = false;
  // Stands in for a control that hands over its typed text when asked. A post can ask more than
  // once, and the modified check keeps the text from being stored again.
  link.onUpdate = [&] {
    sawUpdating = link.updating();
    if (!ds->modified()) ds->fieldByName("a")->setAsString("typed");
  };
  ds->next();  // last row: posts, then sets EOF without moving
  EXPECT_TRUE(sawUpdating);
  EXPECT_EQ(cell(t, 0, 0), "typed");
  EXPECT_TRUE(ds->eof());
  EXPECT_EQ(text("a"), "typed");
}

TEST_F(DataSetTest, RefusedWriteKeepsEditAndIsTriedAgainByEveryMove) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}, {"a2"}});
  // The closing stop and blanks are there to be stripped on the way to the exception text.
  t.refuseWith = "Could not update; currently locked.  ";
  bind(t);
  ds->open();
  ds->edit();
  ds->fieldByName("a")->setAsString("mine");
  // The second round shows that the first refusal changed nothing: the edit, its value and the
  // stored cell are as before.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      ds->next();
      FAIL() << "the write was refused";
    } catch (const kit::EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Could not update; currently locked");
    }
    EXPECT_EQ(ds->state(), DataSetState::Edit);
    EXPECT_TRUE(ds->modified());
    EXPECT_EQ(text("a"), "mine");
    EXPECT_EQ(cell(t, 0, 0), "a1");
  }
  // With the obstacle gone, the same move posts the value that was kept and goes on to the second
  // row.
  t.refuseWith.clear();
  ds->next();
  EXPECT_EQ(cell(t, 0, 0), "mine");
  EXPECT_EQ(text("a"), "a2");
}

TEST_F(DataSetTest, CancelRestoresStoredValuesAndInsertOnEmptySet) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}, {"a2"}});
  bind(t);
  ds->open();
  // Leaves the first row so that BOF is clear, which the flag check after the cancel relies on.
  ds->next();
  ds->edit();
  ds->fieldByName("a")->setAsString("x");
  ds->cancel();
  EXPECT_EQ(text("a"), "a2");
  EXPECT_FALSE(ds->bof() || ds->eof());
  ds->insert();
  EXPECT_EQ(text("a"), "");
  // The blank record does not count as modified until a field is assigned.
  EXPECT_FALSE(ds->modified());
  ds->cancel();
  EXPECT_EQ(text("a"), "a2");  // the record current before the insert

  MemoryTable empty = kittest::textTable({"a"}, {});
  bind(empty);
  ds->open();
  ds->insert();
  ds->cancel();
  EXPECT_TRUE(ds->bof() && ds->eof());
  // On an empty set this starts an insert, so the post adds the first row. Afterwards neither flag
  // is set, although the only row is both first and last; right after an open, BOF would be set.
  ds->edit();
  ds->fieldByName("a")->setAsString("first");
  ds->post();
  EXPECT_EQ(empty.rows.size(), 1u);
  EXPECT_EQ(text("a"), "first");
  EXPECT_FALSE(ds->bof() || ds->eof());
  EXPECT_FALSE(ds->isEmpty());
}

TEST_F(DataSetTest, FailureTextsAndTheNamePrefix) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}});
  t.def.columns[0].updatable = false;
  bind(t);
  EXPECT_EQ(failureOf([&] { ds->next(); }),
            "Q1: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(failureOf([&] { ds->edit(); }),
            "Q1: Cannot perform this operation on a closed dataset");
  ds->open();
  kit::TField* a = ds->fieldByName("a");
  EXPECT_TRUE(a->readOnly());
  // The state is checked before the field's own read-only flag, so outside edit mode the complaint
  // is about the state.
  EXPECT_EQ(failureOf([&] { a->setAsString("x"); }), "Q1: Dataset not in edit or insert mode");
  ds->edit();
  // In edit mode the field itself refuses. This text carries no dataset name, unlike those
  // starting with "Q1: ".
  EXPECT_EQ(failureOf([&] { a->setAsString("x"); }), "Field 'a' cannot be modified");
  EXPECT_EQ(text("a"), "a1");
  EXPECT_EQ(failureOf([&] { ds->fieldByName("zz"); }), "Q1: Field 'zz' not found");
  ds->cancel();

  MemoryTable ro = kittest::textTable({"a"}, {{"a1"}});
  // The whole set is read-only here, so edit already fails and the state stays Browse.
  ro.canUpdate = false;
  bind(ro);
  ds->open();
  EXPECT_EQ(failureOf([&] { ds->edit(); }), "Q1: Cannot modify a read-only dataset");
  EXPECT_EQ(ds->state(), DataSetState::Browse);
  // Without a name the prefix goes away together with its colon.
  ds->setName("");
  EXPECT_EQ(failureOf([&] { ds->edit(); }), "Cannot modify a read-only dataset");
}

TEST_F(DataSetTest, ReadFailureDuringMoveKeepsRecordWithBothFlagsClear) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}, {"a2"}});
  bind(t);
  ds->open();
  // Rows count from 0, so reading the second row fails, which is where next is heading.
  t.failReadAt = 1;
  link.heard.clear();
  EXPECT_EQ(failureOf([&] { ds->next(); }), "Disk error");
  EXPECT_EQ(text("a"), "a1");
  // BOF was set by the open, so the failed move has cleared it although the record did not change.
  EXPECT_FALSE(ds->bof());
  EXPECT_FALSE(ds->eof());
  EXPECT_FALSE(link.heard.contains("scroll"));
}

TEST_F(DataSetTest, DestroyingDropsPendingEditAndDeactivatesTheSource) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}});
  bind(t);
  ds->open();
  ds->edit();
  ds->fieldByName("a")->setAsString("lost");
  link.heard.clear();
  // A pending edit is dropped, not posted, when the dataset goes.
  ds.reset();
  EXPECT_EQ(t.writes, 0);
  EXPECT_EQ(cell(t, 0, 0), "a1");
  EXPECT_EQ(source.dataSet(), nullptr);
  EXPECT_EQ(source.state(), DataSetState::Inactive);
  EXPECT_EQ(link.heard, (QStringList{"inactive", "browsing"}));
}

TEST_F(DataSetTest, DataSourceEditRequestFollowsAutoEditAndEnabled) {
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}});
  bind(t);
  ds->open();
  source.setAutoEdit(false);
  // With AutoEdit off, a request from the link is turned down and returns false; the dataset stays
  // in Browse.
  EXPECT_FALSE(link.edit());
  EXPECT_EQ(ds->state(), DataSetState::Browse);
  source.setAutoEdit(true);
  EXPECT_TRUE(link.edit());
  EXPECT_EQ(ds->state(), DataSetState::Edit);
  ds->cancel();
  link.heard.clear();
  // Only the link is cut off. The dataset stays open, so enabling the source again is enough to
  // make the link active.
  source.setEnabled(false);
  EXPECT_FALSE(link.active());
  source.setEnabled(true);
  EXPECT_EQ(link.heard, (QStringList{"inactive", "active"}));
}

// A notice that fails leaves the set open; links after the failing one were not told.
TEST_F(DataSetTest, FailingNoticeAtOpenLeavesTheSetOpen) {
  struct Throwing : RecordingLink {
    void activeChanged() override {
      // Throws only on becoming active, so the notices sent while things are taken down pass
      // quietly.
      if (active()) kit::databaseError("Field 'b' not found");
    }
  };
  MemoryTable t = kittest::textTable({"a"}, {{"a1"}});
  bind(t);
  Throwing bad;
  RecordingLink after;
  // Links are told in the order in which they were attached: the fixture's link, then this one,
  // then the last, which therefore never learns of the open.
  bad.setDataSource(&source);
  after.setDataSource(&source);
  EXPECT_EQ(failureOf([&] { ds->open(); }), "Field 'b' not found");
  EXPECT_EQ(ds->state(), DataSetState::Browse);
  EXPECT_TRUE(link.active());
  EXPECT_FALSE(after.active());
}

TEST(FieldTest, KindsTextSizeAndValidCharacters) {
  // The 4 is the declared size of the text column, used by the cut below.
  MemoryTable t = kittest::textTable({"s"}, {{"abc"}}, 4);
  // Adds the column and its value in row 0 together, so the row keeps one value per column. This
  // has to happen before the dataset opens.
  auto addColumn = [&](const char* name, mdb::Kind kind, mdb::Value v) {
    mdb::Column c;
    c.name = name;
    c.kind = kind;
    t.def.columns.push_back(c);
    t.rows[0].push_back(std::move(v));
  };
  addColumn("m", mdb::Kind::Memo, mdb::Value("long text"));
  addColumn("n", mdb::Kind::Memo, mdb::Value());
  addColumn("i", mdb::Kind::Integer, mdb::Value(7));
  addColumn("b", mdb::Kind::Boolean, mdb::Value(true));
  addColumn("f", mdb::Kind::Double, mdb::Value(1.5));
  MemoryDataSet ds(t);
  ds.open();
  ds.edit();

  kit::TField* s = ds.fieldByName("S");
  EXPECT_STREQ(s->metaObject()->className(), "kit::TWideStringField");
  EXPECT_EQ(s->size(), 4);
  s->setText("abcdef");  // cut to the declared size
  EXPECT_EQ(s->asString(), "abcd");
  EXPECT_TRUE(s->isValidChar(QChar(0x4E2D)));

  kit::TField* m = ds.fieldByName("m");
  EXPECT_STREQ(m->metaObject()->className(), "kit::TMemoField");
  EXPECT_EQ(m->displayText(), "(MEMO)");
  // The spelling tells the two memo states apart: "(MEMO)" when there is text, "(Memo)" when the
  // value is null.
  EXPECT_EQ(ds.fieldByName("n")->displayText(), "(Memo)");
  EXPECT_EQ(failureOf([&] { m->setText("x"); }), "Cannot access field 'm' as type Text");
  EXPECT_EQ(m->asString(), "long text");

  kit::TField* i = ds.fieldByName("i");
  // An Integer column gets the 16-bit field class, so 40000 is a valid number but outside its
  // range, and fails with a different text than "1x".
  EXPECT_STREQ(i->metaObject()->className(), "kit::TSmallintField");
  EXPECT_FALSE(i->isValidChar('x'));
  EXPECT_TRUE(i->isValidChar('7'));
  EXPECT_EQ(failureOf([&] { i->setText("40000"); }),
            "40000 is not a valid value for field 'i'. The allowed range is -32768 to 32767");
  EXPECT_EQ(failureOf([&] { i->setText("1x"); }), "'1x' is not a valid integer value");
  // Empty text clears the value to null, not to zero.
  i->setText("");
  EXPECT_TRUE(i->isNull());
  EXPECT_EQ(ds.fieldByName("b")->asString(), "True");
  ds.fieldByName("f")->setText("2.25");
  EXPECT_EQ(ds.fieldByName("f")->value(), mdb::Value(2.25));
}

}  // namespace
