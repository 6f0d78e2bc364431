// Ownership, names and free notification of components.
#include <gtest/gtest.h>

#include <QStringList>

#include "kit/component.h"
#include "kit/errors.h"

namespace {

TEST(ComponentTest, OwnerDestroysWhatItOwnsLastMadeFirst) {
  QStringList gone;
  auto* owner = new kit::TComponent;
  for (const char* n : {"A", "B", "C"}) {
    auto* c = new kit::TComponent(owner);
    c->setName(n);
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
  kit::TComponent a(&owner);
  kit::TComponent b(&owner);
  a.setName("Edit1");
  EXPECT_THROW(b.setName("EDIT1"), kit::EComponentError);
  EXPECT_THROW(b.setName("1Edit"), kit::EComponentError);
  EXPECT_THROW(b.setName("dm2.X"), kit::EComponentError);
  b.setName("Edit2");
  EXPECT_EQ(b.name(), "Edit2");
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
  w.freeNotification(other);
  delete other;
  EXPECT_EQ(w.watched, nullptr);
  // The partnership is gone with it: destroying the watcher later touches nothing.
}

}  // namespace
