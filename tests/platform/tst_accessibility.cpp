// What a screen reader is told of the program's own windows, asked of Qt as a reader's bridge
// asks it (QAccessible): names, roles and values. The events themselves reach a reader only
// over a real accessibility bus; tests/e2e/a11y.sh listens for them there.
#include "fakes/FakeEcho.h"
#include "fakes/FakeMediaPlayer.h"
#include "fakes/FakeMessageBoxes.h"
#include "fakes/FakeProcessControl.h"
#include "fakes/FakeResolver.h"
#include "fakes/FakeSocketLibrary.h"
#include "netcheck/checkFrm.h"
#include "platform/Accessibility.h"
#include "platform/AssistiveTechnology.h"
#include "platform/QtMessageBoxes.h"
#include "popup/AlertNotice.h"
#include "popup/msg.h"
#include "settings/cIniFile.h"
#include "settings/modQuorvane.h"
#include "settingsdlg/setTing.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

QAccessibleInterface *accessible(QObject *object)
{
    // Asks Qt for the same interface a reader's bridge is given for the object.
    return QAccessible::queryAccessibleInterface(object);
}

QWidget *child(QWidget *window, const char *name)
{
    // Searches all descendants by objectName and returns the first match, or null if there is
    // none.
    return window->findChild<QWidget *>(QLatin1String(name));
}

// Every widget of the window that Tab can reach, with what a reader says of it.
QStringList tabStopsWithoutName(QWidget *window)
{
    QStringList unnamed;
    const QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Only widgets that take focus by Tab and would show with the window count; hidden widgets
        // are skipped even when focusable.
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(window))
            continue;
        const QAccessibleInterface *iface = accessible(widget);
        // A widget counts as unnamed if it has no interface, has an empty name, or has only the
        // generic Client role. Each is listed as objectName/className so a failure names it; an
        // empty list means every tab stop passed.
        if (!iface || iface->text(QAccessible::Name).isEmpty() ||
            iface->role() == QAccessible::Client)
            unnamed << widget->objectName() + QLatin1Char('/') +
                           QLatin1String(widget->metaObject()->className());
    }
    return unnamed;
}

// org.a11y.Status as the accessibility bus launcher offers it.
class FakeA11yStatus final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled READ screenReaderEnabled)

public:
    // The test sets the two fields before the object goes on the bus, and D-Bus property reads are
    // answered through the getters.
    explicit FakeA11yStatus(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool isEnabled() const { return enabled; }
    bool screenReaderEnabled() const { return screenReader; }
    bool enabled = false;
    bool screenReader = false;
};

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void settingsDialog_data();
    void settingsDialog();
    void settingsDialogPreviewNamesFollowTheirCaption();
    void settingsDialogTabStopsAreNamed();
    void checkWindow();
    void popupIsAnnouncedNotification();
    void messageOnConsoleIsAnnounced();
    void listEntryIsItsText();
    void listEntryChangeIsToldAsItsRowFocused_data();
    void listEntryChangeIsToldAsItsRowFocused();
    void announcementsAreObjectsOfTheirOwn();
    void messageBox_data();
    void messageBox();
    void readerListening_data();
    void readerListening();
};

struct SettingsFixture
{
    SettingsFixture()
    {
        // The ini file is written into the folder the dialog is given, so load() reads these
        // values. systemID 1234 and username demo are the field values the settingsDialog rows
        // expect.
        QFile file(folder.path() + QStringLiteral("/quorvane.ini"));
        if (file.open(QIODevice::WriteOnly))
            file.write("[Quorvane]\r\nmsgRing=0\r\nmsgTime=5\r\ncallRing=1\r\nsystemID=1234\r\n"
                       "username=demo\r\nintCheckCount=3\r\nmsgCound=3\r\nringCount=2\r\n");
        file.close();
        dialog = new setTing(ini, settings, folder.path(), player, boxes, QIcon());
        dialog->load();
        dialog->show();
    }
    // The destructor body runs before the members are destroyed, so the dialog goes before the
    // ini, settings, player and boxes it was built with.
    ~SettingsFixture() { delete dialog; }

    QTemporaryDir folder;
    cIniFile ini;
    AppSettings settings;
    FakeMediaPlayer player;
    FakeMessageBoxes boxes;
    setTing *dialog;
};

void TestAccessibility::settingsDialog_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    // Roles are stored as int to fit the column type, and settingsDialog compares them after the
    // same cast.
    const int text = QAccessible::EditableText;
    const int list = QAccessible::ComboBox;
    const int button = QAccessible::Button;
    QTest::newRow("system ID by its label") << "sID" << text << "系统ID:"
                                            << "1234";
    QTest::newRow("user name by its label") << "sUsername" << text << "用户名:"
                                            << "demo";
    // For the sound lists the name comes from the label beside them, while the value is the entry
    // selected.
    QTest::newRow("call sounds by their label, not the entry") << "sRing" << list << "呼叫铃声:"
                                                               << "mp3/2.mp3";
    QTest::newRow("message sounds by their label, not the entry") << "sMsg" << list << "消息铃声:"
                                                                  << "ring/1.wav";
    QTest::newRow("call-sound preview") << "ringView" << button << "试听 呼叫铃声"
                                        << "";
    QTest::newRow("message-sound preview") << "msgView" << button << "试听 消息铃声"
                                           << "";
    QTest::newRow("save") << "cmdUpdate" << button << "保存设置(S)"
                          << "";
    // The banner picture is expected to have the Graphic role and a name of its own.
    QTest::newRow("banner, a picture") << "Image1" << int(QAccessible::Graphic) << "Quorvane"
                                       << "";
}

void TestAccessibility::settingsDialog()
{
    QFETCH(QString, widget);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, value);

    SettingsFixture f;
    // The object name is converted to Latin-1 for the lookup; every name in the table is ASCII.
    QAccessibleInterface *iface = accessible(child(f.dialog, widget.toLatin1().constData()));
    QVERIFY(iface);
    QCOMPARE(int(iface->role()), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // Rows with an empty value skip the Value check, because buttons and the picture have nothing
    // to compare.
    if (!value.isEmpty())
        QCOMPARE(iface->text(QAccessible::Value), value);
    // Every row also checks that the dialog itself is reported with the Dialog role.
    QCOMPARE(accessible(f.dialog)->role(), QAccessible::Dialog);
}

void TestAccessibility::settingsDialogPreviewNamesFollowTheirCaption()
{
    SettingsFixture f;
    auto *ringView = qobject_cast<QPushButton *>(child(f.dialog, "ringView"));
    auto *msgView = qobject_cast<QPushButton *>(child(f.dialog, "msgView"));
    // Clicking one preview switches its name to the stop form, while the other keeps the preview
    // form.
    ringView->click();
    QCOMPARE(accessible(ringView)->text(QAccessible::Name), QStringLiteral("停止 呼叫铃声"));
    QCOMPARE(accessible(msgView)->text(QAccessible::Name), QStringLiteral("试听 消息铃声"));
    // A reader's press is the operator's.
    accessible(msgView)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Pressing the second preview through the accessibility action stops the first, whose name
    // returns, and starts the second. Its file, the entry shown in sMsg, reaches the fake player.
    QCOMPARE(accessible(ringView)->text(QAccessible::Name), QStringLiteral("试听 呼叫铃声"));
    QCOMPARE(accessible(msgView)->text(QAccessible::Name), QStringLiteral("停止 消息铃声"));
    QCOMPARE(f.player.url(), QStringLiteral("ring/1.wav"));
}

void TestAccessibility::settingsDialogTabStopsAreNamed()
{
    SettingsFixture f;
    QCOMPARE(tabStopsWithoutName(f.dialog), QStringList());
    // From the buttons Tab goes straight on to the fields.
    f.dialog->activateWindow();
    // Focus moves and Tab handling need an active window; the wait fails the test if the window is
    // never activated.
    QVERIFY(QTest::qWaitForWindowActive(f.dialog));
    child(f.dialog, "cmdCancel")->setFocus();
    // Tab goes to whatever holds the focus, so this also checks that the cancel button took it.
    // After cancel, the next stop must be the system ID field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child(f.dialog, "sID"));
}

void TestAccessibility::checkWindow()
{
    FakeSocketLibrary sockets;
    FakeResolver resolver;
    FakeEcho echo;
    FakeMessageBoxes boxes;
    FakeProcessControl process;
    AppSettings settings;
    // The window is only built, not shown or run, and every collaborator is a fake.
    checkFrm window(sockets, resolver, echo, boxes, process, checkFrm::HandOver(), settings);
    QCOMPARE(accessible(&window)->role(), QAccessible::Dialog);
    QCOMPARE(accessible(&window)->text(QAccessible::Name), QStringLiteral("检测网络是否连通"));
    QCOMPARE(accessible(child(&window, "Image1"))->role(), QAccessible::Graphic);
    QCOMPARE(accessible(child(&window, "Image1"))->text(QAccessible::Name),
             QStringLiteral("Quorvane"));
    QCOMPARE(accessible(child(&window, "Picture2"))->text(QAccessible::Name),
             QStringLiteral("检测进度"));
    QCOMPARE(accessible(child(&window, "infoStatus"))->text(QAccessible::Name),
             QStringLiteral("珀薇兰正在检测网络,请稍候..."));
    QCOMPARE(accessible(child(&window, "cmdQuit"))->text(QAccessible::Name),
             QStringLiteral("退出(Q)"));
    QCOMPARE(tabStopsWithoutName(&window), QStringList());
}

void TestAccessibility::popupIsAnnouncedNotification()
{
    AppSettings settings;
    settings.lastMessage = QStringLiteral("访客：请问今天发货吗？");
    // The popup takes its text from settings.lastMessage, which the last comparison expects as the
    // name of its single child.
    settings.msgTime = 0;
    msg popup(settings, {});
    popup.showPopup();
    QAccessibleInterface *iface = accessible(&popup);
    QCOMPARE(iface->role(), QAccessible::Notification);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("信息提示："));
    // There is exactly one child, the message as static text, beneath the popup's own name.
    QCOMPARE(iface->childCount(), 1);
    QCOMPARE(iface->child(0)->role(), QAccessible::StaticText);
    QCOMPARE(iface->child(0)->text(QAccessible::Name), settings.lastMessage);
}

void TestAccessibility::messageOnConsoleIsAnnounced()
{
    QWidget console;
    AlertNotice notice(&console);
    console.show();
    // The notice is not shown before announce, and afterwards it is still read through its
    // interface.
    QVERIFY(!notice.isVisible());
    notice.announce(QStringLiteral("第二位访客：在吗"));
    QAccessibleInterface *iface = accessible(&notice);
    QCOMPARE(iface->role(), QAccessible::Notification);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("信息提示："));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("第二位访客：在吗"));
    // Its accessible parent is the console it was created under.
    QCOMPARE(iface->parent()->object(), &console);
}

// Orca takes a list's entry from its text: without one it said only "呼叫铃声: 组合框".
void TestAccessibility::listEntryIsItsText()
{
    SettingsFixture f;
    auto *list = qobject_cast<QComboBox *>(child(f.dialog, "sRing"));
    // The test's folder holds no sounds: the list has only the configured one.
    list->addItem(QStringLiteral("mp3/9.mp3"));
    // The list must offer a text interface; without one, a reader has only its name and role.
    QAccessibleTextInterface *text = accessible(list)->textInterface();
    QVERIFY(text);
    QCOMPARE(text->text(0, -1), QStringLiteral("mp3/2.mp3"));
    QCOMPARE(text->characterCount(), 9);
    // The whole text of the current entry "mp3/2.mp3" is 9 characters, and the range 4 to 5 holds
    // character 4 alone, "2".
    QCOMPARE(text->text(4, 5), QStringLiteral("2"));
    // Selecting the last row, the added entry, changes the text the same interface gives, while
    // the name stays the label's.
    list->setCurrentIndex(list->count() - 1);
    QVERIFY(list->currentText() != QStringLiteral("mp3/2.mp3"));
    QCOMPARE(text->text(0, text->characterCount()), list->currentText());
    QCOMPARE(accessible(list)->text(QAccessible::Name), QStringLiteral("呼叫铃声:"));
}

namespace {
// Focus events as a reader's bridge gets them: the object and the child that took the focus.
QList<QPair<QObject *, int>> focusEvents;
void recordFocus(QAccessibleEvent *event)
{
    // Only Focus events are kept, each as the object and its child index; other kinds of update
    // are ignored.
    if (event->type() == QAccessible::Focus)
        focusEvents.append({event->object(), event->child()});
}
} // namespace

// A change of entry on a list with the keyboard is told as the entry's row taking the focus,
// the one event Orca speaks for it; a list without the keyboard changes silently.
void TestAccessibility::listEntryChangeIsToldAsItsRowFocused_data()
{
    QTest::addColumn<bool>("focused");
    QTest::newRow("the operator's list") << true;
    QTest::newRow("a list without the keyboard") << false;
}
void TestAccessibility::listEntryChangeIsToldAsItsRowFocused()
{
    QFETCH(bool, focused);
    SettingsFixture f;
    auto *list = qobject_cast<QComboBox *>(child(f.dialog, "sRing"));
    list->addItem(QStringLiteral("mp3/9.mp3"));
    QVERIFY(accessible(list));
    f.dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.dialog));
    (focused ? static_cast<QWidget *>(list) : child(f.dialog, "sID"))->setFocus();
    // Without an active bridge Qt sends no accessibility updates, so the handler would record
    // nothing in either row.
    if (!QAccessible::isActive())
        QSKIP("Qt sends accessibility events only while a reader's bridge is on (the rig with "
              "QUORVANE_RIG_A11Y=1; e2e_orca_* hears them)");
    focusEvents.clear();
    // The handler is installed only around the change and removed right after it, so events from
    // showing and focusing are not counted. The global list is cleared first because it outlives
    // each row.
    QAccessible::installUpdateHandler(recordFocus);
    // Takes the next row with wrap-around: with two entries, index 0 gives 1 and index 1 gives 0,
    // so the entry always changes.
    const int row = (list->currentIndex() + 1) % list->count();
    list->setCurrentIndex(row);
    QAccessible::installUpdateHandler(nullptr);
    // The expected event is on the popup's view, with the new row as the child. It must appear
    // only in the row where the list had the focus.
    const QPair<QObject *, int> told{list->view(), row};
    QCOMPARE(focusEvents.contains(told), focused);
}

void TestAccessibility::announcementsAreObjectsOfTheirOwn()
{
    QWidget window;
    window.show();
    const auto notices = [&window] {
        return window.findChildren<QWidget *>(QStringLiteral("quorvaneAnnouncement"));
    };
    // announce creates a child of the window with the object name the lambda searches for.
    Accessibility::announce(&window, QStringLiteral("状态提示："),
                            QStringLiteral("设置状态为:在线"));
    const QList<QWidget *> first = notices();
    QCOMPARE(first.size(), 1);
    QAccessibleInterface *iface = accessible(first.first());
    QCOMPARE(iface->role(), QAccessible::Notification);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("状态提示："));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("设置状态为:在线"));
    // The announcement is never shown on screen; it exists only through its interface.
    QVERIFY(!first.first()->isVisible());
    Accessibility::announce(&window, QStringLiteral("状态提示："),
                            QStringLiteral("设置状态为:离线"));
    // The count is retried while events run: after the second call it must fall back to a single
    // announcement once the earlier one is gone.
    QTRY_COMPARE(notices().size(), 1);
    // The remaining announcement is a new object carrying the new text, not the first one updated.
    QVERIFY(notices().first() != first.first());
    QCOMPARE(accessible(notices().first())->text(QAccessible::Description),
             QStringLiteral("设置状态为:离线"));
}

// Only a warning is an alert, which a reader speaks as "警告"; information and questions are
// dialogs whose name says their kind.
void TestAccessibility::messageBox_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("picture");
    const QString title = QStringLiteral("Quorvane珀薇兰 V1.01");
    // Only the warning row expects AlertMessage and the bare title. The other rows expect Dialog
    // and a name made of a kind prefix plus the title. The picture column is the icon label's
    // name, empty when there is no icon.
    QTest::newRow("warning") << int(IMessageBoxes::Icon::Warning) << int(QAccessible::AlertMessage)
                             << title << "警告";
    QTest::newRow("information") << int(IMessageBoxes::Icon::Information)
                                 << int(QAccessible::Dialog) << "信息：" + title << "信息";
    QTest::newRow("question") << int(IMessageBoxes::Icon::Question) << int(QAccessible::Dialog)
                              << "询问：" + title << "询问";
    QTest::newRow("no icon") << int(IMessageBoxes::Icon::None) << int(QAccessible::Dialog) << title
                             << "";
}

void TestAccessibility::messageBox()
{
    QFETCH(int, icon);
    QFETCH(int, role);
    QFETCH(QString, name);
    QFETCH(QString, picture);
    QtMessageBoxes boxes;
    QString roleSeen, nameSeen, pictureSeen;
    bool textRead = false;
    // show() returns only once the box is closed, so the inspection is queued first. The zero
    // timer fires inside the box's modal loop, reads what a reader would get, and accepts the box.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // If no message box is modal, nothing is recorded and the comparisons below fail.
        if (!box)
            return;
        QAccessibleInterface *iface = accessible(box);
        roleSeen = QString::number(iface->role());
        nameSeen = iface->text(QAccessible::Name);
        // The text is what Orca reads after the name: the alert's value or description (it
        // skips labels of fewer than three words, as Chinese text always is).
        textRead = (role == QAccessible::AlertMessage ? iface->text(QAccessible::Value)
                                                      : iface->text(QAccessible::Description)) ==
                   QStringLiteral("请输入正确的珀薇兰系统ID号");
        // The icon label is found by Qt's internal object name; when it is absent, the picture
        // stays empty.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label")))
            pictureSeen = accessible(label)->text(QAccessible::Name);
        box->accept();
    });
    // The call goes through the interface type, with the same text the timer checks.
    static_cast<IMessageBoxes &>(boxes).show(QStringLiteral("请输入正确的珀薇兰系统ID号"),
                                             IMessageBoxes::Icon(icon));
    QCOMPARE(roleSeen, QString::number(role));
    QCOMPARE(nameSeen, name);
    QVERIFY(textRead);
    QCOMPARE(pictureSeen, picture);
}

void TestAccessibility::readerListening_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("screenReader");
    QTest::addColumn<bool>("listening");
    QTest::newRow("no accessibility bus") << false << false << false << false;
    QTest::newRow("a bus nobody reads") << true << false << false << false;
    QTest::newRow("assistive technology enabled") << true << true << false << true;
    QTest::newRow("a screen reader runs") << true << false << true << true;
}

void TestAccessibility::readerListening()
{
    QFETCH(bool, busThere);
    QFETCH(bool, enabled);
    QFETCH(bool, screenReader);
    QFETCH(bool, listening);

    // This uses the real session bus. Without one, or when the desktop's accessibility bus is
    // already registered, the case is skipped rather than disturbing it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus");
    const QString service = QStringLiteral("org.a11y.Bus");
    if (bus.interface()->isServiceRegistered(service).value())
        QSKIP("the desktop's own accessibility bus runs here");
    // The bridge owns the adaptor, so the adaptor's properties are exported when the bridge is
    // registered at the bus path.
    QObject bridge;
    auto *status = new FakeA11yStatus(&bridge);
    status->enabled = enabled;
    status->screenReader = screenReader;
    // The object and service name are registered only in rows where the bus should exist;
    // otherwise listening() finds no service.
    if (busThere) {
        QVERIFY(bus.registerObject(QStringLiteral("/org/a11y/bus"), &bridge));
        QVERIFY(bus.registerService(service));
    }
    // The answer is read before unregistering and compared only after, so a failed comparison
    // still leaves the session bus as it was.
    const bool answer = AssistiveTechnology::listening();
    bus.unregisterService(service);
    bus.unregisterObject(QStringLiteral("/org/a11y/bus"));
    QCOMPARE(answer, listening);
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
