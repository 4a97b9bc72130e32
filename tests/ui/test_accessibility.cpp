// What a screen reader is told, read from Qt's accessibility tree (the one
// its AT-SPI bridge hands on): a name for every control, octet and picture,
// each field tied to the label that names it, descriptions where a name
// alone leaves a question.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

#include "support/session_rig.hpp"
#include "ui/chatform_layout.hpp"
#include "ui/scanform.hpp"
#include "ui/startup.hpp"

namespace {

QAccessibleInterface* spoken(QObject* o) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
    if (!a) qFatal("no accessible interface for %s", qPrintable(o->objectName()));
    return a;
}

QString nameOf(QObject* o) { return spoken(o)->text(QAccessible::Name); }
QString descriptionOf(QObject* o) { return spoken(o)->text(QAccessible::Description); }

// The labels a screen reader reads out for the control.
QStringList labelledBy(QObject* o) {
    QStringList out;
    for (const auto& [other, relation] : spoken(o)->relations(QAccessible::Label))
        out << other->text(QAccessible::Name);
    return out;
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void everyControlHasANameOrItsLabel();
    void fieldsAreNamedByTheirLabels();
    void picturesAndRadioGroups();
    void scanWindow();
};

void TestAccessibility::everyControlHasANameOrItsLabel() {
    fake::SessionRig r;
    r.form->ShowEncoderPanels();
    QStringList silent;
    for (const ui::layout::Control& c : ui::layout::controls()) {
        QWidget* w = r.ui<QWidget>(c.name);
        if (!nameOf(w).isEmpty()) continue;
        // A value label the device fills is empty until then; it is read
        // with the label tied to it, and says what it holds.
        if (!labelledBy(w).isEmpty() && !descriptionOf(w).isEmpty()) continue;
        silent << QString::fromLatin1(c.name);
    }
    for (const char* name : {"RIPEdit1", "RIPEdit2", "RIPEdit3", "RIPEdit4"})
        for (int i = 0; i < 4; ++i)
            if (nameOf(r.ui<TRIPEdit>(name)->octet(i)).isEmpty()) silent << QStringLiteral("%1 octet %2").arg(name).arg(i);
    QCOMPARE(silent, QStringList());
}

void TestAccessibility::fieldsAreNamedByTheirLabels() {
    fake::SessionRig r;
    struct Case {
        const char* field;
        const char* label;
        const char* name;
    };
    const Case cases[] = {
        {"RIPEdit4", "Label7", "Device IP Address"},
        {"RIPEdit1", "Label1", "New IP Address"},
        {"RIPEdit2", "Label4", "Subnet Mask"},
        {"RIPEdit3", "Label5", "Default Gateway"},
        // Not the title of the box around it.
        {"UnitPerSpanTB", "Label6", "Measuring units per Span"},
        // Empty until a device fills it: named by its label meanwhile.
        {"Label14", "Label13", "Product Name:"},
        {"Label18", "Label16", "Revision:"},
        {"Label21", "Label20", "MAC: "},
        {"Label8", "Label3", "0"},
        {"Label9", "Label2", "0"},
    };
    for (const Case& c : cases) {
        QWidget* field = r.ui<QWidget>(c.field);
        QLabel* label = r.ui<QLabel>(c.label);
        QCOMPARE(label->buddy(), field);
        // Qt adds the box the field sits in; the tied label comes first.
        QCOMPARE(labelledBy(field).value(0), label->text());
        QCOMPARE(nameOf(field), QString::fromLatin1(c.name));
        if (auto* address = qobject_cast<TRIPEdit*>(field))
            for (int i = 0; i < 4; ++i)
                QCOMPARE(nameOf(address->octet(i)), QStringLiteral("%1, octet %2").arg(c.name).arg(i + 1));
    }
    QCOMPARE(descriptionOf(r.ui<QWidget>("UnitPerSpanTB")), QStringLiteral("Pulses per revolution"));
    QCOMPARE(descriptionOf(r.ui<QWidget>("Label8")), QStringLiteral("Position"));
    // A value is read as it is shown.
    r.ui<QLabel>("Label14")->setText(QStringLiteral("KT40 Encoder"));
    QCOMPARE(nameOf(r.ui<QWidget>("Label14")), QStringLiteral("KT40 Encoder"));
}

void TestAccessibility::picturesAndRadioGroups() {
    fake::SessionRig r;
    const std::pair<const char*, const char*> pictures[] = {{"Image1", "Photograph of the encoder"},
                                                            {"Image2", "Company logo"},
                                                            {"Image3", "EtherNet/IP logo"},
                                                            {"Image4", "Modbus logo"}};
    for (const auto& [name, spokenName] : pictures) QCOMPARE(nameOf(r.ui<QWidget>(name)), QString::fromLatin1(spokenName));
    // Each radio button is its caption, in its own box, not the outer one.
    for (QRadioButton* radio : r.form->findChildren<QRadioButton*>()) {
        auto* box = qobject_cast<QGroupBox*>(radio->parentWidget());
        QVERIFY(box);
        QCOMPARE(nameOf(radio), radio->text());
        QCOMPARE(descriptionOf(radio), box->title());
        QCOMPARE(nameOf(box), box->title());
        QCOMPARE(spoken(radio)->parent()->object(), box);
    }
}

void TestAccessibility::scanWindow() {
    fake::FakePlatform platform;
    ui::Windows windows = ui::createWindows(platform);
    TScanForm& scan = *windows.scan;
    QCOMPARE(nameOf(fake::control<QWidget>(scan, "ListView")), QStringLiteral("Devices found"));
    QCOMPARE(nameOf(fake::control<QWidget>(scan, "Button1")), QStringLiteral("Scan"));
    QCOMPARE(nameOf(fake::control<QWidget>(scan, "Button2")), QStringLiteral("Exit"));
    QCOMPARE(descriptionOf(fake::control<QWidget>(scan, "SearchStatus")), QStringLiteral("Search status"));
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
