// The loader, the module registry, pending references and module creation.
#include <gtest/gtest.h>

#include <QPointer>

#include "kit/ado.h"
#include "kit/application.h"
#include "kit/datasource.h"
#include "kit/errors.h"
#include "kit/loader.h"
#include "kit/module.h"
#include "memory_dataset.h"

namespace kittest {

// Records its after-load step, its parent and what it saw then.
class TProbe : public kit::TComponent {
  Q_OBJECT
  Q_PROPERTY(bool Fail READ fail WRITE setFail)
  Q_PROPERTY(QString Note READ note WRITE setNote)

 public:
  // One list for all probes, so the order of steps across components can be read. It lives as long
  // as the process, so SetUp empties it.
  static QStringList& log() {
    static QStringList l;
    return l;
  }
  explicit TProbe(kit::TComponent* owner) : kit::TComponent(owner) {}
  bool fail() const { return fail_; }
  void setFail(bool v) { fail_ = v; }
  QString note() const { return note_; }
  void setNote(const QString& v) { note_ = v; }
  // Keeps the parent apart from the owner. A component nested in another has that one as parent,
  // while the module owns both.
  void setParentComponent(kit::TComponent* p) override { parent = p; }
  void loaded() override {
    kit::TComponent::loaded();
    // Logged before the possible failure, so a probe that fails still shows its place in the
    // order.
    log() << name();
    // Passing this puts the probe's name in front of the message, as in "Inner1: cannot load".
    if (fail_) kit::databaseError("cannot load", this);
  }
  kit::TComponent* parent = nullptr;

 private:
  bool fail_ = false;
  QString note_;
};

// A dataset over a shared in-memory table that notes, when it opens, whether a data
// source was already bound to it.
class TMemoryQuery : public kit::TDataSet {
  Q_OBJECT
 public:
  // A single table shared by all queries of this class; being static, it outlives any dataset that
  // reads from it.
  static MemoryTable& table() {
    static MemoryTable t = textTable({"a"}, {{"a1"}});
    return t;
  }
  explicit TMemoryQuery(kit::TComponent* owner) : kit::TDataSet(owner) {}
  // Stays -1 until the first open, so "never opened" differs from "opened with no source".
  int sourcesAtOpen = -1;

 protected:
  std::unique_ptr<mdb::Recordset> openRecordset() override {
    // Counted at the moment of opening, which shows whether references were bound before Active
    // took effect.
    sourcesAtOpen = static_cast<int>(dataSources().size());
    return std::make_unique<MemoryRecordset>(table());
  }
};

class Tdmx;
// Needs only the class name declared above, so the probe can refer to it before the module class
// is complete.
inline Tdmx* dmx = nullptr;  // the module variable, as a main program holds it

// Notes whether the module variable designated its module while the module loaded.
class TVariableProbe : public kit::TComponent {
  Q_OBJECT
 public:
  explicit TVariableProbe(kit::TComponent* owner) : kit::TComponent(owner) {}
  // Defined further down, because comparing the variable with the owner needs the complete module
  // class.
  void loaded() override;
  bool sawModule = false;
};

class Tdmx : public kit::TDataModule {
  Q_OBJECT
 public:
  // The module brings its own description, so createModule can build it from the type of the
  // variable without a factory.
  explicit Tdmx(kit::TComponent* owner) : kit::TDataModule(owner) {
    setDescription(R"({"name": "dmx", "components": [{"class": "TVariableProbe", "name": "P"}]})");
  }
};

inline void TVariableProbe::loaded() {
  kit::TComponent::loaded();
  // True only if the variable was assigned before the after-load steps ran and points to the
  // module that owns this probe.
  sawModule = dmx != nullptr && dmx == owner();
}

class TTestForm : public kit::TModule {
  Q_OBJECT
  Q_PROPERTY(kit::TDataSource* DataSource1 MEMBER DataSource1)
 public:
  explicit TTestForm(kit::TComponent* owner) : kit::TModule(owner, Kind::Window) {}
  // Counts the calls and builds nothing, so window modules can be tested without a real window.
  void createWindow() override { ++windowsBuilt; }
  // Filled by the loader through the property of the same name when it creates the component
  // DataSource1.
  kit::TDataSource* DataSource1 = nullptr;
  int windowsBuilt = 0;
};

}  // namespace kittest

namespace {

using kittest::TProbe;

// A value with a dot, such as "dm2.ADOQuery1", names a component of another module, so it may have
// to wait until that module is loaded.
QByteArray formWithSource(const char* dataSet) {
  return QStringLiteral(R"({"class": "TForm1", "name": "Form1", "components": [
      {"class": "TDataSource", "name": "DataSource1", "properties": [["DataSet", "%1"]]}]})")
      .arg(dataSet)
      .toUtf8();
}

// Active is true, so the query opens as part of loading the module.
const QByteArray kDm2 = R"({"class": "Tdm2", "name": "dm2", "properties": [["OldCreateOrder", true],
    ["Left", 192], ["Top", 107], ["Height", 150], ["Width", 215]],
  "components": [{"class": "TMemoryQuery", "name": "ADOQuery1", "properties": [["Active", true]]}]})";

class LoaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Descriptions name these classes without their namespace, so they must be registered before a
    // module that uses them is loaded.
    kit::registerComponentClass<TProbe>();
    kit::registerComponentClass<kittest::TMemoryQuery>();
    kit::registerComponentClass<kittest::TVariableProbe>();
    TProbe::log().clear();
  }
  // With window set, the result is a TTestForm and may be cast to it. If a variable is given,
  // createModule sets it.
  kit::TModule* makeModule(const QByteArray& description, bool window = false,
                           kit::TModule** variable = nullptr) {
    return app.createModule(
        [&](kit::TApplication* a) -> kit::TModule* {
          // The two branches have different pointer types, so one is cast to the common base.
          kit::TModule* m = window ? static_cast<kit::TModule*>(new kittest::TTestForm(a))
                                   : new kit::TDataModule(a);
          m->setDescription(description);
          return m;
        },
        variable);
  }

  kit::TApplication app;
  kit::ReportRecorder reports{app};
};

TEST_F(LoaderTest, SetsPropertiesInOrderAndBindsOwnReferences) {
  // Nothing here is set to connected or active, so the file x.mdb is never needed. The query
  // spells the connection's name in lower case and must still find it.
  const QByteArray d = R"({"class": "Tdm2", "name": "dm2", "components": [
    {"class": "TADOConnection", "name": "ADOConnection1", "properties": [
      ["ConnectionString", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"],
      ["LoginPrompt", false], ["Mode", "cmShareDenyNone"], ["Left", 40]]},
    {"class": "TADOTable", "name": "ADOTable1", "properties": [
      ["Connection", "ADOConnection1"], ["CursorType", "ctStatic"], ["TableName", "123"]]},
    {"class": "TADOQuery", "name": "ADOQuery1", "properties": [
      ["Connection", "adoconnection1"], ["Parameters", []], ["SQL", ["select * from 123"]]]},
    {"class": "TDataSource", "name": "DataSource1", "properties": [["DataSet", "Nothing1"]]}]})";
  kit::TModule* m = makeModule(d);
  ASSERT_EQ(m->componentCount(), 4);
  auto* conn = qobject_cast<kit::TADOConnection*>(m->components()[0]);
  auto* table = qobject_cast<kit::TADOTable*>(m->components()[1]);
  auto* query = qobject_cast<kit::TADOQuery*>(m->components()[2]);
  auto* source = qobject_cast<kit::TDataSource*>(m->components()[3]);
  ASSERT_TRUE(conn && table && query && source);
  EXPECT_EQ(conn->mode(), kit::TADOConnection::cmShareDenyNone);
  EXPECT_FALSE(conn->loginPrompt());
  // Left belongs to the design surface and is stored as such.
  EXPECT_EQ(conn->designLeft(), 40);
  EXPECT_EQ(conn->connectionParameter("data source"), "x.mdb");
  EXPECT_EQ(table->connection(), conn);
  EXPECT_EQ(query->connection(), conn);
  EXPECT_EQ(table->cursorType(), kit::TCustomADODataSet::ctStatic);
  EXPECT_EQ(table->commandText(), "123");
  // The SQL is a list of lines and each one gets a line end, so even a single line ends in CR LF.
  EXPECT_EQ(query->commandText(), "select * from 123\r\n");
  EXPECT_EQ(source->dataSet(), nullptr);  // an own name that names nothing
  EXPECT_TRUE(reports.messages().isEmpty());
  EXPECT_FALSE(conn->isLoading());
}

TEST_F(LoaderTest, AfterLoadStepsRunModuleFirstThenInReadingFinishedOrderEachGuarded) {
  struct Form : kit::TDataModule {
    using kit::TDataModule::TDataModule;
    void loaded() override {
      kit::TDataModule::loaded();
      // The module writes to the same log as the probes, which places its step among theirs.
      TProbe::log() << "module";
    }
  };
  const QByteArray d = R"({"name": "M", "components": [
    {"class": "TProbe", "name": "Box", "components": [
      {"class": "TProbe", "name": "Inner1", "properties": [["Fail", true]]},
      {"class": "TProbe", "name": "Inner2"}]},
    {"class": "TProbe", "name": "After"}]})";
  kit::TModule* m = app.createModule([&](kit::TApplication* a) -> kit::TModule* {
    auto* f = new Form(a);
    f->setDescription(d);
    return f;
  });
  // A component's turn comes when its description has been read to the end. Box encloses Inner1
  // and Inner2, so it follows them. The failure of Inner1 is reported and does not stop the
  // others.
  EXPECT_EQ(TProbe::log(), (QStringList{"module", "Inner1", "Inner2", "Box", "After"}));
  EXPECT_EQ(reports.messages(), QStringList{"Inner1: cannot load"});
  auto* inner = static_cast<TProbe*>(m->findComponent("inner2"));
  EXPECT_EQ(inner->parent, m->findComponent("Box"));
  EXPECT_EQ(inner->owner(), m);
}

TEST_F(LoaderTest, UnreadableDescriptionFailsCreationAndClearsTheVariable) {
  // Each entry is a description and the start of the expected message. In the one with D0 and D1,
  // D0 first leaves a reference to another module pending, so the failure at D1 also has to clear
  // that list. D1 names an existing component of the wrong class, which is an error, while a name
  // that matches nothing is not.
  const std::vector<std::pair<QByteArray, QString>> cases = {
      {R"({"name": "Bad", "components": [{"class": "TNoSuch", "name": "X1"}]})",
       "Class TNoSuch not found"},
      {R"({"name": "Bad", "components": [{"class": "TProbe", "name": "P1",
          "properties": [["Colour", 1]]}]})",
       "Error reading P1.Colour: Property Colour does not exist"},
      {R"({"name": "Bad", "components": [{"class": "TADOConnection", "name": "C1",
          "properties": [["Mode", "cmNoSuchMode"]]}]})",
       "Error reading C1.Mode: Invalid property value"},
      {R"({"name": "Bad", "components": [
          {"class": "TDataSource", "name": "D0", "properties": [["DataSet", "other.Q1"]]},
          {"class": "TDataSource", "name": "D1", "properties": [["DataSet", "P1"]]},
          {"class": "TProbe", "name": "P1"}]})",
       "Error reading D1.DataSet: Invalid property value"},
      {"{not json", "Cannot read the description"},
      // A setter's own failure, raised through the property system.
      {R"({"name": "Bad", "components": [{"class": "TProbe", "name": "P1"},
          {"class": "TProbe", "name": "P2", "properties": [["Name", "p1"]]}]})",
       "A component named p1 already exists"},
  };
  for (const auto& [description, message] : cases) {
    SCOPED_TRACE(message.toStdString());
    // Starts as a non-null mark that is never followed, so finding null later proves that
    // createModule cleared it.
    kit::TModule* variable = reinterpret_cast<kit::TModule*>(1);
    try {
      makeModule(description, false, &variable);
      ADD_FAILURE() << "loaded";
    } catch (const kit::Exception& e) {
      // Only the start is compared, which leaves room for detail after it.
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(message)) << e.what();
    }
    EXPECT_EQ(variable, nullptr);
    // The half-built module must be gone from the registry and the application.
    EXPECT_EQ(kit::findModule("Bad"), nullptr);
    EXPECT_TRUE(app.modules().isEmpty());
    EXPECT_TRUE(kit::pendingReferences().isEmpty());
    EXPECT_TRUE(TProbe::log().isEmpty());  // no after-load step ran
  }
}

TEST_F(LoaderTest, PendingReferenceIsBoundWhenTheModuleLoadsBeforeItOpens) {
  kit::TModule* form = makeModule(formWithSource("DM2.adoquery1"), true);
  auto* source = static_cast<kittest::TTestForm*>(form)->DataSource1;
  ASSERT_NE(source, nullptr);  // the module's field names its component
  EXPECT_EQ(source->dataSet(), nullptr);
  ASSERT_EQ(kit::pendingReferences().size(), 1);
  // The reference is split at the dot and kept in the letters of the description; case is ignored
  // only when it is looked up.
  EXPECT_EQ(kit::pendingReferences()[0].moduleName, "DM2");
  EXPECT_EQ(kit::pendingReferences()[0].path, "adoquery1");

  kit::TModule* dm = makeModule(kDm2);
  auto* query = qobject_cast<kittest::TMemoryQuery*>(dm->findComponent("ADOQuery1"));
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(source->dataSet(), query);
  // The source was already bound when the query opened, so it took part in the opening and ends in
  // Browse.
  EXPECT_EQ(query->sourcesAtOpen, 1);
  EXPECT_EQ(source->state(), kit::DataSetState::Browse);
  EXPECT_TRUE(kit::pendingReferences().isEmpty());

  // Tear-down, last created first: the data source loses its dataset.
  app.destroyModules();
  EXPECT_TRUE(kit::registeredModules().isEmpty());
}

TEST_F(LoaderTest, PendingReferenceToAMissingComponentEndsBoundToNothing) {
  kit::TModule* form = makeModule(formWithSource("dm2.ADOQuery1"), true);
  // Works on a copy of the shared description. The module that was waited for does arrive, but
  // without the component, so the entry is used up and the value stays null.
  QByteArray noQuery = kDm2;
  noQuery.replace("ADOQuery1", "ADOQuery2");
  makeModule(noQuery);
  EXPECT_EQ(static_cast<kittest::TTestForm*>(form)->DataSource1->dataSet(), nullptr);
  EXPECT_TRUE(kit::pendingReferences().isEmpty());
}

TEST_F(LoaderTest, PendingReferenceStaysUntilItsModuleOrGoesWithItsHolder) {
  kit::TModule* form = makeModule(formWithSource("other.Thing"), true);
  makeModule(kDm2);  // retries: no module "other", no value held: stays
  EXPECT_EQ(kit::pendingReferences().size(), 1);

  // Held value and no module: dropped, the value stays.
  auto* source = static_cast<kittest::TTestForm*>(form)->DataSource1;
  auto* query = qobject_cast<kit::TDataSet*>(kit::findModule("DM2")->findComponent("ADOQuery1"));
  // A value set by hand takes the place of the waiting reference, so the retry below drops the
  // entry and does not touch the value.
  source->setDataSet(query);
  kit::retryPendingReferences();
  EXPECT_TRUE(kit::pendingReferences().isEmpty());
  EXPECT_EQ(source->dataSet(), query);

  // Destroying the holder drops its entries.
  kit::addPendingReference({source, "DataSet", "x", "y", form});
  // Deleting the form takes its source along, so an entry left behind would point to a destroyed
  // component. The application also has to forget it as main form.
  delete form;
  EXPECT_TRUE(kit::pendingReferences().isEmpty());
  EXPECT_EQ(app.mainForm(), nullptr);
}

TEST_F(LoaderTest, ModuleVariableDesignatesTheModuleWhileItLoads) {
  app.createModule(kittest::dmx);
  ASSERT_NE(kittest::dmx, nullptr);
  // The probe compared the variable with its owner during loading; here only its finding is read.
  EXPECT_TRUE(static_cast<kittest::TVariableProbe*>(kittest::dmx->findComponent("P"))->sawModule);
  delete kittest::dmx;
  // The variable is global and outlives the test, so it must not keep pointing to the deleted
  // module.
  kittest::dmx = nullptr;
}

TEST_F(LoaderTest, RegistryFindsWindowModulesFirstAndMainFormIsTheFirstWindow) {
  // Created first on purpose: it shows that being first does not make a data module the main form.
  kit::TModule* data = makeModule(R"({"name": "Same"})");
  kit::TModule* variable = nullptr;
  app.createModule(
      [](kit::TApplication* a) -> kit::TModule* {
        auto* f = new kittest::TTestForm(a);
        f->setDescription(R"({"name": "Shown"})");
        return f;
      },
      &variable);
  EXPECT_EQ(app.mainForm(), variable);
  EXPECT_EQ(static_cast<kittest::TTestForm*>(variable)->windowsBuilt, 1);
  // A data module is never the main window; a later window does not replace it.
  kit::TModule* second = makeModule(R"({"properties": [["Name", "Other"]]})", true);
  EXPECT_EQ(app.mainForm(), variable);
  // Only the first window module had its window built on creation.
  EXPECT_EQ(static_cast<kittest::TTestForm*>(second)->windowsBuilt, 0);
  EXPECT_EQ(kit::findModule("sAME"), data);
  // A window module of the same name (owned elsewhere) is found first.
  kittest::TTestForm loose(nullptr);
  // The same name is accepted because this form has no owner, and names are unique only within
  // one.
  loose.setName("Same");
  // The data module has held the name for longer, so the window kind decides, not the order.
  EXPECT_EQ(kit::findModule("same"), &loose);
}

}  // namespace

#include "loader_test.moc"
