// Actions, the buttons bound to them, and how dataset actions find their target.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "kit/action.h"
#include "kit/application.h"
#include "kit/bitbtn.h"
#include "kit/dbactions.h"
#include "kit/dbedit.h"
#include "kit/form.h"
#include "memory_dataset.h"

namespace {

// Loads a form from a JSON description and checks how its actions drive the buttons bound to them,
// and which data source a dataset action takes as its target. SetUp creates the form through the
// application, shows it and waits until its window is active, because focus and visibility decide
// the target. Each test then fetches components by name, changes captions, visibility, datasets or
// focus, and asks again. Enabled states are read only after an explicit updateActions call.
const QByteArray kForm = R"({"class": "TForm", "name": "F", "properties": [["Width", 300],
    ["Height", 200]],
  "components": [
    {"class": "TActionList", "name": "ActionList1", "components": [
      {"class": "TDataSetNext", "name": "Next1", "properties": [["Caption", "&Next"]]},
      {"class": "TDataSetPrior", "name": "Prior1",
       "properties": [["Caption", "&Prior"], ["DisableIfNoHandler", false]]}]},
    {"class": "TBitBtn", "name": "BitBtn1", "properties": [["Action", "Next1"]]},
    {"class": "TBitBtn", "name": "BitBtn2", "properties": [["Action", "Prior1"]]},
    {"class": "TDataSource", "name": "DS1"},
    {"class": "TDataSource", "name": "DS2"},
    {"class": "TDBEdit", "name": "Edit1", "properties": [["DataSource", "DS1"], ["Top", 40]]},
    {"class": "TDBEdit", "name": "Edit2", "properties": [["DataSource", "DS2"], ["Top", 80]]}]})";

class Actions : public testing::Test {
 protected:
  void SetUp() override {
    // The application is the form's owner, so the fixture keeps a plain pointer and never deletes
    // it. The cast holds because the lambda makes a TForm.
    form_ = static_cast<kit::TForm*>(app_.createModule([](kit::TApplication* a) -> kit::TModule* {
      auto* f = new kit::TForm(a);
      f->setDescription(kForm);
      return f;
    }));
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_->window()));
  }
  template <class T>
  T* get(const char* name) const {
    // Null stands both for an unknown name and for a component of another class.
    return qobject_cast<T*>(form_->findComponent(QString::fromLatin1(name)));
  }

  kit::TApplication app_;
  kit::ReportRecorder reports_{app_};
  kit::TForm* form_ = nullptr;
};

TEST_F(Actions, ButtonsMirrorTheirActionsAndAnActionWithoutATargetDisablesItself) {
  auto* list = get<kit::TActionList>("ActionList1");
  auto* next = get<kit::TDataSetNext>("Next1");
  auto* prior = get<kit::TDataSetPrior>("Prior1");
  auto* b1 = get<kit::TBitBtn>("BitBtn1");
  ASSERT_TRUE(list && next && prior && b1);
  EXPECT_EQ(list->actions(), (QList<kit::TCustomAction*>{next, prior}));
  EXPECT_EQ(b1->button()->text(), "&Next");  // taken from the action when bound

  next->setCaption("&Forward");
  // The new caption reaches the button at once, without updateActions; the letter after & becomes
  // the access key.
  EXPECT_EQ(b1->button()->text(), "&Forward");
  EXPECT_EQ(b1->accessKey(), QLatin1Char('F'));
  next->setVisible(false);
  EXPECT_FALSE(b1->button()->isVisible());
  next->setVisible(true);
  EXPECT_TRUE(b1->button()->isVisible());

  // No data source has a dataset: no target.
  form_->updateActions();
  EXPECT_FALSE(next->enabled());
  EXPECT_FALSE(b1->button()->isEnabled());
  // Prior1 has DisableIfNoHandler set to false in the description.
  EXPECT_TRUE(prior->enabled());  // it does not disable itself
  EXPECT_FALSE(next->execute());
  EXPECT_TRUE(reports_.messages().isEmpty());
}

TEST_F(Actions, TheTargetIsFoundThroughTheFocusedOrTheFirstVisibleDataAwareControl) {
  auto* next = get<kit::TDataSetNext>("Next1");
  auto* ds1 = get<kit::TDataSource>("DS1");
  auto* ds2 = get<kit::TDataSource>("DS2");
  auto* edit1 = get<kit::TDBEdit>("Edit1");
  auto* edit2 = get<kit::TDBEdit>("Edit2");
  kittest::MemoryTable t1 = kittest::textTable({"a"}, {{"1"}, {"2"}});
  kittest::MemoryTable t2 = kittest::textTable({"a"}, {{"x"}});
  kittest::MemoryDataSet set1(t1), set2(t2);
  // Only Edit2's source has a dataset, and it is closed: it is still the target.
  ds2->setDataSet(&set2);
  // A closed dataset still makes its source a target; being open only matters for enabling the
  // action.
  EXPECT_EQ(next->findTarget(), ds2);
  form_->updateActions();
  EXPECT_FALSE(next->enabled());

  ds1->setDataSet(&set1);
  set1.open();
  set2.open();
  EXPECT_EQ(next->findTarget(), ds1);  // the first in creation order
  edit2->lineEdit()->setFocus();
  EXPECT_EQ(next->findTarget(), ds2);  // the focused one first
  // Takes the focus off Edit2, so that the next answer can only come from visibility.
  form_->window()->setFocus();
  edit1->setVisible(false);
  EXPECT_EQ(next->findTarget(), ds2);  // a hidden control is not asked
  edit1->setVisible(true);

  form_->updateActions();
  EXPECT_TRUE(next->enabled());
  EXPECT_TRUE(next->execute());
  EXPECT_FALSE(set1.bof());
  // One step from row "1" to row "2" of the first set, which also clears its BOF.
  EXPECT_EQ(set1.fields()[0]->asString(), "2");
  EXPECT_TRUE(set2.bof());  // not the target

  // The window hidden: no target.
  form_->window()->hide();
  // Both edits keep their own visible setting, yet a hidden window leaves no control to ask.
  EXPECT_EQ(next->findTarget(), nullptr);
}

}  // namespace
