/*
 * Drives a HotplugFixture listener with crafted uevent datagrams and a stub lsusb. It checks which
 * datagrams produce a report, of which type, and with which device list. It also feeds lsusb text
 * straight to ParseUsbList. As the tables expect, qualifying add events give type 1, remove events
 * give type 2, and anything else gives no report. The device list holds the product ids from lines
 * that carry both the vendor id with its colon and the maker's name.
 */
#include "hotplugfixture.h"

#include <QtTest>

namespace
{

// Two of the maker's devices around one of another vendor; every report built from this output
// must carry 0011 and 0124 in that order.
const QByteArray lsusbTwoScanners = "Bus 001 Device 005: ID 0d2a:0011 Halvorn QV210\n"
                                    "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0\n"
                                    "Bus 002 Device 003: ID 0d2a:0124 Halvorn DU-1\n";

// Deterministic bytes of every value, NULs included.
QByteArray Garbage(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char &byte : bytes) {
        // A fixed linear congruential step: the same size always gives the same bytes, so a
        // failing row repeats exactly.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// A qualifying add event padded with a filler entry to the given total size.
QByteArray PaddedAddEvent(int size)
{
    QByteArray event = MakerInterfaceEvent("add");
    // sizeof("X=") is 3 because it counts the NUL, so the entry's key and terminator are accounted
    // for: the datagram comes out at exactly size bytes, for example 4096.
    const int filler = size - event.size() - int(sizeof("X="));
    // chopped(1) removes the event's final NUL because Uevent appends one after the header it is
    // given.
    return Uevent(event.chopped(1), {"X=" + QByteArray(filler, 'x')});
}

} // namespace

// Which kernel events lead to a report, and what the report carries.
class TestHotplugEvents : public QObject
{
    Q_OBJECT

private slots:
    void qualifying_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("type");

        const QByteArray devicePath = "/devices/pci0000:00/0000:00:14.0/usb1/1-4";
        const QByteArray interfaceEvent = MakerInterfaceEvent("add");

        QTest::newRow("interface added") << interfaceEvent << 1;
        QTest::newRow("interface removed") << MakerInterfaceEvent("remove") << 2;
        QTest::newRow("the device as a whole")
            << Uevent("add@" + devicePath, {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device",
                                            "PRODUCT=d2a/11/100", "TYPE=0/0/0", "BUSNUM=001"})
            << 0;
        QTest::newRow("interface keys on a device event")
            << QByteArray(interfaceEvent).replace("DEVTYPE=usb_interface", "DEVTYPE=usb_device")
            << 0;
        QTest::newRow("interface of another vendor")
            << Uevent("add@" + devicePath + "/1-4:1.0",
                      {"ACTION=add", "DEVTYPE=usb_interface", "PRODUCT=4a9/190d/100",
                       "MODALIAS=usb:v04A9p190Dd0100dc00dsc00dp00icFFiscFFipFFin00"})
            << 0;
        QTest::newRow("other action on the maker's interface")
            << "bind" + interfaceEvent.mid(3) << 0;
        QTest::newRow("vendor id only in the product entry")
            << QByteArray(interfaceEvent).replace("usb:v0D2Ap", "usb:v0D2Bp") << 0;
        QTest::newRow("upper-case action") << "ADD" + interfaceEvent.mid(3) << 0;
        QTest::newRow("empty datagram") << QByteArray() << 0;
        QTest::newRow("one byte") << QByteArray("a") << 0;
        QTest::newRow("binary garbage") << Garbage(4096) << 0;
        // Seven stray bytes in front of a valid event are enough to give no report.
        QTest::newRow("garbage before a valid event") << Garbage(7) + interfaceEvent << 0;
        QTest::newRow("4096 bytes") << PaddedAddEvent(4096) << 1;
        // A 6000-byte datagram still yields an add report; its qualifying entries come before the
        // filler.
        QTest::newRow("longer than 4096 bytes, cut") << PaddedAddEvent(6000) << 1;
    }

    // Each datagram is followed by a remove event, which shows that the listener is done with
    // the first one and reads datagrams one by one.
    void qualifying()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, type);

        HotplugFixture fixture;
        fixture.PrintFromLsusb(lsusbTwoScanners);
        fixture.thread->start();
        QVERIFY(fixture.Send(datagram));
        // The trailing remove shows that the first datagram was handled on its own: the report
        // count must match exactly.
        QVERIFY(fixture.Send(MakerInterfaceEvent("remove")));

        // For example, type 1 gives the expected list {1, 2}, and type 0 gives just {2}.
        QList<int> expected;
        if (type != 0)
            expected << type;
        expected << 2;
        QTRY_COMPARE(fixture.reports.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(fixture.reports[i].type, expected[i]);
            QCOMPARE(fixture.reports[i].usbList, QStringList({"0011", "0124"}));
        }
    }

    void twoInterfacesTwoReports()
    {
        HotplugFixture fixture;
        fixture.PrintFromLsusb(lsusbTwoScanners);
        fixture.thread->start();
        QVERIFY(fixture.Send(MakerInterfaceEvent("add", 0)));
        // Two interfaces of one device give two reports; neither is merged away as a duplicate.
        QVERIFY(fixture.Send(MakerInterfaceEvent("add", 1)));

        QTRY_COMPARE(fixture.reports.size(), 2);
        for (const HotplugReport &report : fixture.reports) {
            QCOMPARE(report.type, 1);
            QCOMPARE(report.usbList, QStringList({"0011", "0124"}));
        }
    }

    void lsusbUnusable_data()
    {
        QTest::addColumn<QByteArray>("script");

        QTest::newRow("missing") << QByteArray();
        QTest::newRow("failing") << QByteArray("echo 'unable to initialize usb' >&2; exit 1");
    }

    // Without a device list the report is still sent, with an empty list.
    void lsusbUnusable()
    {
        QFETCH(QByteArray, script);

        HotplugFixture fixture;
        // An empty script row stands for a missing lsusb: the stub is deleted, so nothing named
        // lsusb is left on PATH.
        if (script.isEmpty())
            fixture.RemoveLsusb();
        else
            fixture.WriteLsusb(script);
        fixture.thread->start();
        QVERIFY(fixture.Send(MakerInterfaceEvent("remove")));

        QTRY_COMPARE(fixture.reports.size(), 1);
        QCOMPARE(fixture.reports[0].type, 2);
        QCOMPARE(fixture.reports[0].usbList, QStringList());
    }

    void parseUsbList_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("usbList");

        QTest::newRow("two of the maker's devices among others")
            << lsusbTwoScanners << QStringList{"0011", "0124"};
        QTest::newRow("nothing attached") << QByteArray() << QStringList();
        // Each line needs both the vendor id 0d2a with its colon and the maker's name; either one
        // alone lists nothing.
        QTest::newRow("vendor id without the maker's name")
            << QByteArray("Bus 001 Device 005: ID 0d2a:0011 Someone Else\n") << QStringList();
        QTest::newRow("maker's name without the vendor id")
            << QByteArray("Bus 001 Device 005: ID 04a9:190d Halvorn clone\n") << QStringList();
        QTest::newRow("vendor id not followed by a colon")
            << QByteArray("Bus 001 Device 005: ID 0d2a Halvorn\n") << QStringList();
        // No bus prefix or line end is needed; the id after 0d2a: is taken even at the very end of
        // the text.
        QTest::newRow("id at the end of the line")
            << QByteArray("Halvorn 0d2a:0033") << QStringList{"0033"};
        // Text after the NUL is ignored, so 0022 is not listed.
        QTest::newRow("output ends at a NUL byte")
            << QByteArray("Bus 001 Device 005: ID 0d2a:0011 Halvorn\n") + '\0' +
                   "Bus 001 Device 006: ID 0d2a:0022 Halvorn\n"
            << QStringList{"0011"};
        QTest::newRow("blank lines and a missing final line end")
            << QByteArray("\n\nBus 003 Device 002: ID 0d2a:0200 Halvorn KZ\n\n"
                          "Bus 003 Device 009: ID 0d2a:0201 Halvorn KZ")
            << QStringList{"0200", "0201"};
    }

    void parseUsbList()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, usbList);
        // ParseUsbList is static, so parsing is checked without a thread, socket or stub.
        QCOMPARE(USBHotplugThread::ParseUsbList(output), usbList);
    }
};

QTEST_GUILESS_MAIN(TestHotplugEvents)
#include "tst_hotplugevents.moc"
