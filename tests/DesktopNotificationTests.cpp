/*
 * Checks how completed downloads turn into desktop notices over the session bus, using a test
 * notification service that records each call it receives. A fixture loads a catalogue of four
 * products and finishes downloads on a worker thread. It then runs the message loop until the
 * manager's batch number moves on, so three completions in one batch give a single notice. The
 * tests cover the notice's fields, turning notices off, dismissal and closing at shutdown, a
 * missing bus or service, markup escaping and the bus going away. Standard error is captured where
 * a test requires that nothing be printed.
 */
#include "services/DesktopNotifications.h"
#include "services/Logging.h"
#include "tests/products/ManagerTestSupport.h"
#include "tests/support/DesktopNotificationService.h"
#include "tests/support/ScopedEnvironment.h"

#include <gio/gio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

/*  These tests run on a private session bus (dbus-run-session, see the suite's
    CMake entry). Each one runs in a process of its own, so that the notifier's
    one-time registration and the process's bus connection start afresh.
*/
namespace
{
using test::catalogueDocument;
using test::productObject;

/** What the process writes to its standard error while the object lives. */
class StandardErrorCapture
{
public:
    StandardErrorCapture()
        : file (test::makeFolder ("stderr").getChildFile ("captured"))
    {
        // Flushing first sends anything still buffered to the real standard error rather than into
        // the capture.
        std::fflush (stderr);
        // Keeps a duplicate of the original descriptor so finish can put it back.
        saved = dup (STDERR_FILENO);
        auto descriptor = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2 (descriptor, STDERR_FILENO);
        // After dup2, descriptor 2 refers to the file, so the descriptor returned by open is no
        // longer needed.
        close (descriptor);
    }

    ~StandardErrorCapture() { finish(); }

    // Restores standard error only on the first call, since saved is then set to -1; the
    // destructor's call only reads the file again. Each call returns all text written while
    // capturing, read after the flush so nothing is left in the buffer.
    juce::String finish()
    {
        if (saved >= 0)
        {
            std::fflush (stderr);
            dup2 (saved, STDERR_FILENO);
            close (saved);
            saved = -1;
        }

        return file.loadFileAsString();
    }

private:
    juce::File file;
    // The saved original descriptor, or -1 once it has been restored.
    int saved = -1;
};

/** The identity a notice shown now must carry (local date). */
juce::String identityOfToday()
{
    // The notice's desktop entry must end in the local date as eight digits. getMonth counts from
    // 0, hence the +1, and month and day are padded, so month index 2 with day 5 gives 0305.
    auto now = juce::Time::getCurrentTime();
    return "Orvo.Orvo Pelio.Orvo Pelio." + juce::String (now.getYear())
           + juce::String (now.getMonth() + 1).paddedLeft ('0', 2)
           + juce::String (now.getDayOfMonth()).paddedLeft ('0', 2);
}

int countLogEntries()
{
    // Compared before and after an action to show that the action wrote no log entries.
    return Orvo::Logging::getInstance()->getEntries().size();
}

/** The fields of a "notify" line of the test service: id, application name, summary, body, desktop entry. */
juce::StringArray fieldsOf (const juce::String& notifyLine)
{
    // Fields are split on tabs only, with no quote characters, so the body's commas and spaces
    // stay in one field; index 0 is the notification id.
    return juce::StringArray::fromTokens (notifyLine.fromFirstOccurrenceOf ("notify ", false, false), "\t", "");
}

class DesktopNotices : public test::ManagerTest
{
protected:
    void SetUp() override
    {
        test::ManagerTest::SetUp();
        // The fourth product's name holds an ampersand and tags for the markup test.
        load (catalogueDocument ({ "Tarsel" },
                                 { productObject (101, "Tarsel", "exp", "A"),
                                   productObject (102, "Tarsel", "exp", "B"),
                                   productObject (103, "Tarsel", "exp", "C"),
                                   productObject (104, "Tarsel", "exp", "Drums & <b>Bass</b>") }));
    }

    /** Ends downloads the way download jobs end them, on another thread, and runs
        the message loop until the batch is over.
    */
    void completeDownloads (std::vector<juce::int32> ids)
    {
        // Read before the worker runs, so the wait below cannot miss the new batch.
        auto batch = manager->getBatchNumber();
        std::thread worker ([this, ids]
                            {
                                for (auto id : ids)
                                    manager->downloadFinished (id, false, false); });
        // Joining first makes sure every downloadFinished call has been made before the loop waits
        // for the batch to end.
        worker.join();
        ASSERT_TRUE (test::runMessagesUntil ([this, batch]
                                             { return manager->getBatchNumber() > batch; }));
    }

    void shutDownManager()
    {
        // Detaches the fixture's listeners, then destroys the manager; the destruction closes any
        // notice still shown, as the shutdown test checks.
        manager->removeListener (&listener);
        manager->removeActionListener (&actions);
        manager.reset();
    }
};
} // namespace

//==============================================================================
TEST_F (DesktopNotices, ThreeCompletedProductsGiveOneNoticeUnderTheApplicationsIdentity)
{
    test::DesktopNotificationService service;
    ASSERT_TRUE (service.isRunning());

    auto identityBefore = identityOfToday();
    // The date is read on both sides of the batch, so a run that crosses midnight accepts either
    // day.
    completeDownloads ({ 101, 102, 103 });
    auto identityAfter = identityOfToday();

    auto notices = service.getCalls ("notify");
    ASSERT_EQ (notices.size(), 1) << service.getCalls().joinIntoString ("\n");

    auto fields = fieldsOf (notices[0]);
    ASSERT_EQ (fields.size(), 5) << notices[0];
    EXPECT_EQ (fields[1], "Orvo Pelio");
    EXPECT_EQ (fields[2], "Download Complete");
    // The first two names are listed and the rest are counted: three products give A, B and 1
    // other.
    EXPECT_EQ (fields[3], "A, B and 1 other have completed downloading.");
    EXPECT_TRUE (fields[4] == identityBefore || fields[4] == identityAfter) << fields[4];

    // The id the service returned is the one the program keeps as shown.
    EXPECT_EQ (Orvo::getShownDesktopNotifications(), juce::Array<juce::int64> ({ fields[0].getLargeIntValue() }));
    EXPECT_TRUE (service.getCalls ("close").isEmpty());
}

TEST_F (DesktopNotices, NoneWhileNotificationsAreOff)
{
    test::DesktopNotificationService service;
    ASSERT_TRUE (service.isRunning());

    manager->setNotifications (false);
    completeDownloads ({ 101, 102 });

    // With notices off, the service hears no call at all.
    EXPECT_TRUE (service.getCalls().isEmpty()) << service.getCalls().joinIntoString ("\n");
    EXPECT_TRUE (Orvo::getShownDesktopNotifications().isEmpty());

    // The same service hears the next batch once they are on again.
    manager->setNotifications (true);
    // Only the new batch is announced; the two products that finished while notices were off are
    // not carried over.
    completeDownloads ({ 103 });

    auto notices = service.getCalls ("notify");
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (fieldsOf (notices[0])[3], "C has completed downloading.");
}

TEST_F (DesktopNotices, ADismissedNoticeIsNotClosedAgainButOneStillShownIsClosedAtShutdown)
{
    test::DesktopNotificationService service;
    ASSERT_TRUE (service.isRunning());

    completeDownloads ({ 101 });
    auto shown = Orvo::getShownDesktopNotifications();
    ASSERT_EQ (shown.size(), 1);
    auto dismissed = shown[0];

    // A dismissal on the service side is seen only once the message loop handles it, hence the
    // wait.
    ASSERT_TRUE (service.dismiss (dismissed));
    ASSERT_TRUE (test::runMessagesUntil ([]
                                         { return Orvo::getShownDesktopNotifications().isEmpty(); }));

    completeDownloads ({ 102 });
    shown = Orvo::getShownDesktopNotifications();
    ASSERT_EQ (shown.size(), 1);
    auto stillShown = shown[0];
    EXPECT_NE (stillShown, dismissed);

    shutDownManager();

    // Only the notice still open is closed at shutdown; the dismissed one gets no close call.
    EXPECT_EQ (service.getCalls ("close"), juce::StringArray ({ "close " + juce::String (stillShown) }));
    EXPECT_TRUE (Orvo::getShownDesktopNotifications().isEmpty());

    // Hiding again finds nothing left to close.
    Orvo::hideDesktopNotifications();
    EXPECT_EQ (service.getCalls ("close").size(), 1);
}

TEST_F (DesktopNotices, WithoutASessionBusNothingIsShownOrLogged)
{
    // A private runtime folder, as the session would have one, but without a bus in it.
    auto runtimeFolder = test::makeFolder ("runtime");
    // Owner-only access, as a session's runtime folder has.
    ASSERT_EQ (chmod (runtimeFolder.getFullPathName().toRawUTF8(), 0700), 0);
    auto unreachable = "unix:path=" + runtimeFolder.getChildFile ("bus").getFullPathName();

    struct Case
    {
        const char* name;
        const char* address;
    };

    // The first case points at a socket path that does not exist. The second gives no address,
    // leaving only the runtime folder to look in, and it holds no bus.
    const Case cases[] = { { "an address where no bus listens", unreachable.toRawUTF8() },
                           { "no address and no bus in the runtime folder", nullptr } };

    juce::StringArray hookNotices;
    // The hook must still get the notice text when no bus is reached, so the completion is
    // reported some way.
    manager->onCompletionNotice = [&] (const juce::String&, const juce::String& text)
    { hookNotices.add (text); };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::ScopedEnvironment address ("DBUS_SESSION_BUS_ADDRESS", c.address);
        test::ScopedEnvironment runtime ("XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toRawUTF8());
        // Cleared for each case, since the same hook serves the whole loop.
        hookNotices.clear();

        auto logEntries = countLogEntries();
        StandardErrorCapture captured;

        completeDownloads ({ 101, 102 });
        Orvo::hideDesktopNotifications();

        // Nothing may reach standard error or the log, and hiding with nothing shown must do
        // nothing.
        EXPECT_EQ (captured.finish(), "");
        EXPECT_EQ (countLogEntries(), logEntries);
        EXPECT_TRUE (Orvo::getShownDesktopNotifications().isEmpty());
        EXPECT_EQ (hookNotices, juce::StringArray ({ "A and B have completed downloading." }));
    }
}

TEST_F (DesktopNotices, ABusWithoutTheServiceShowsNothingUntilAServiceAnswers)
{
    // The suite's private bus is running, but no notification service has been started yet.
    auto logEntries = countLogEntries();

    {
        StandardErrorCapture captured;
        completeDownloads ({ 101 });

        EXPECT_EQ (captured.finish(), "");
        EXPECT_EQ (countLogEntries(), logEntries);
        EXPECT_TRUE (Orvo::getShownDesktopNotifications().isEmpty());
    }

    // A service that appears later is used for the next batch, so an earlier absence does not stop
    // later notices.
    test::DesktopNotificationService service;
    ASSERT_TRUE (service.isRunning());
    completeDownloads ({ 102 });

    auto notices = service.getCalls ("notify");
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (fieldsOf (notices[0])[3], "B has completed downloading.");
    EXPECT_EQ (Orvo::getShownDesktopNotifications().size(), 1);
}

TEST_F (DesktopNotices, NamesArePlainTextToAServiceThatReadsMarkup)
{
    test::DesktopNotificationService service ("body,body-markup");
    ASSERT_TRUE (service.isRunning());

    completeDownloads ({ 104 });

    auto notices = service.getCalls ("notify");
    ASSERT_EQ (notices.size(), 1);
    // Told that the service reads body markup, the program escapes &, < and > so the name shows as
    // written.
    EXPECT_EQ (fieldsOf (notices[0])[3], "Drums &amp; &lt;b&gt;Bass&lt;/b&gt; has completed downloading.");
}

TEST_F (DesktopNotices, TheProgramOutlivesItsSessionBus)
{
    // A bus of this test's own, which it can take away.
    juce::ChildProcess bus;
    // --print-address=1 has the daemon write its address to standard output, which is read below
    // up to the first newline.
    ASSERT_TRUE (bus.start (juce::StringArray { PELIO_DBUS_DAEMON, "--config-file=" PELIO_TEST_SESSION_BUS_CONFIG, "--nofork", "--print-address=1" },
                            juce::ChildProcess::wantStdOut));
    juce::String address;

    // Reads one byte at a time and stops at the newline or when the output ends.
    for (char c = 0; bus.readProcessOutput (&c, 1) == 1 && c != '\n';)
        address += c;

    ASSERT_TRUE (address.startsWith ("unix:")) << address;
    // Points the session bus address at this daemon for the rest of the test.
    test::ScopedEnvironment busAddress ("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8());

    {
        // The service leaves scope before the bus is killed, but the notice it showed stays in the
        // program's shown list.
        test::DesktopNotificationService service;
        ASSERT_TRUE (service.isRunning());
        completeDownloads ({ 101 });
        ASSERT_EQ (Orvo::getShownDesktopNotifications().size(), 1);
    }

    // g_bus_get_sync returns the process's shared session connection with a new reference,
    // released once the close has been seen.
    auto* connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE (connection, nullptr);

    bus.kill();
    // Waits until the connection notices that the daemon has gone.
    ASSERT_TRUE (test::runMessagesUntil ([connection]
                                         { return g_dbus_connection_is_closed (connection) != FALSE; }));
    g_object_unref (connection);

    // The loss of the bus is handed on like any other event; the program goes on.
    shutDownManager();
    // Lets the message loop run further so that late bus events are handled after shutdown.
    test::runMessages (50);

    // Shutdown still empties the shown list, even though no close call could reach a service.
    EXPECT_TRUE (Orvo::getShownDesktopNotifications().isEmpty());
}
