// Ownership, names and free notification of components.
#include <gtest/gtest.h>

#include <QStringList>

#include "kit/application.h"
#include "kit/component.h"
#include "kit/errors.h"

namespace {

// Checks the rules that components live by: an owner destroys what it owns in reverse order of
// creation, names are identifiers and unique within an owner, and a component can ask to be told
// when another one is destroyed. The ErrorsTest cases then cover cleaning of provider text, the
// path of an exception through reportException to the application's hook, and messages built from
// different string types.
TEST(ComponentTest, OwnerDestroysWhatItOwnsLastMadeFirst) {
  QStringList gone;
  auto* owner = new kit::TComponent;
  for (const char* n : {"A", "B", "C"}) {
    auto* c = new kit::TComponent(owner);
    c->setName(n);
    // The lambda writes to gone by reference, so the list has to outlive the owner. The name is
    // captured as a pointer to a literal.
    QObject::connect(c, &QObject::destroyed, [&gone, n] { gone << n; });
  }
  auto* b = owner->findComponent("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name(), "B");
  EXPECT_EQ(owner->componentCount(), 3);
  EXPECT_EQ(owner->components().first()->name(), "A");
  delete owner;
  EXPECT_EQ(gone, (QStringList{"C", "B", "A"}));
}

TEST(ComponentTest, NamesAreUniqueWithoutRegardToCaseAndIdentifiers) {
  kit::TComponent owner;
  // Declared after the owner, so both are destroyed before it and it has no stack object left to
  // delete.
  kit::TComponent a(&owner);
  kit::TComponent b(&owner);
  a.setName("Edit1");
  EXPECT_THROW(b.setName("EDIT1"), kit::EComponentError);
  EXPECT_THROW(b.setName("1Edit"), kit::EComponentError);
  EXPECT_THROW(b.setName("dm2.X"), kit::EComponentError);
  b.setName("Edit2");
  EXPECT_EQ(b.name(), "Edit2");
  // The uniqueness check must skip the component being renamed.
  a.setName("edit1");  // its own name in other letters
  EXPECT_EQ(owner.findComponent("EDIT1"), &a);
}

TEST(ComponentTest, DestroyedPartnerIsNotified) {
  struct Watcher : kit::TComponent {
    kit::TComponent* watched = nullptr;
    void notification(kit::TComponent* c, Operation op) override {
      if (op == Operation::Remove && c == watched) watched = nullptr;
    }
  };
  Watcher w;
  auto* other = new kit::TComponent;
  w.watched = other;
  // The watcher does not own the other component, so it has to ask for the notice.
  w.freeNotification(other);
  delete other;
  EXPECT_EQ(w.watched, nullptr);
  // The partnership is gone with it: destroying the watcher later touches nothing.
}

}  // namespace

namespace {

TEST(ErrorsTest, ProviderTextLosesTrailingBlanksAndFullStops) {
  // A mixed run of blanks and full stops is cut from the end only: "Disk full.  . " loses five
  // characters, "v1.2" keeps its inner stop, and the Chinese full stop stays.
  const std::vector<std::pair<std::string, QString>> cases = {
      {"Could not find file 'C:\\a.mdb'.", "Could not find file 'C:\\a.mdb'"},
      {"Disk full.  . ", "Disk full"},
      {"Ends in a bang!", "Ends in a bang!"},
      {"v1.2 is too new", "v1.2 is too new"},
      {"...", ""},
      {"", ""},
      {"找不到文件。", "找不到文件。"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kit::providerText(in), out) << in;
}

TEST(ErrorsTest, ReportsReachTheHookExceptQuietOnesAndKindsAreNamed) {
  kit::TApplication app;
  QStringList seen;
  app.setExceptionHook([&](std::exception_ptr e) {
    seen << kit::exceptionClassName(e) + ":" + kit::exceptionMessage(e);
    throw std::runtime_error("a failing box");  // must not reach the reporter
  });
  // EAbort is the quiet one: it leaves no entry in seen.
  kit::reportException(std::make_exception_ptr(kit::EAbort()));
  kit::reportException(std::make_exception_ptr(kit::EADOError(QStringLiteral("refused"))));
  kit::reportException(std::make_exception_ptr(std::runtime_error("plain")));
  try {
    // The exception has to be thrown and caught so that current_exception has something to return.
    // The application has no name here, so the text gets no prefix.
    kit::databaseError("Cannot modify a read-only dataset", &app);
  } catch (...) {
    app.handleException(std::current_exception());
  }
  EXPECT_EQ(seen, (QStringList{"EADOError:refused", "Exception:plain",
                               "EDatabaseError:Cannot modify a read-only dataset"}));
}

}  // namespace

namespace {

TEST(ErrorsTest, MessagesFromEveryStringKind) {
  EXPECT_STREQ(kit::EDatabaseError("plain").what(), "plain");
  EXPECT_STREQ(kit::EDatabaseError(std::string("std")).what(), "std");
  EXPECT_STREQ(kit::EDatabaseError(QStringLiteral("中文")).what(), "中文");
}

}  // namespace
