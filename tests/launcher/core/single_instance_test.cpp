// The per-folder launcher lock: one key per folder however it is spelled, and a mutex that a
// second holder cannot take until the first lets go or dies.
#include "launcher/core/single_instance.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using kpatch::instance_key;
using kpatch::instance_mutex_name;
using kpatch::InstanceLock;

TEST(InstanceKey, OneKeyPerFolderHoweverItIsWritten) {
    const struct {
        const wchar_t* folder;
        const wchar_t* key;
    } cases[] = {
        {L"C:\\Games\\Kest", L"C:\\GAMES\\KEST"},
        {L"c:\\games\\kest\\", L"C:\\GAMES\\KEST"},
        {L"\\\\?\\C:\\Games\\Kest", L"C:\\GAMES\\KEST"},
        {L"\\\\?\\UNC\\server\\share\\Kest", L"\\\\SERVER\\SHARE\\KEST"},
        {L"C:\\", L"C:\\"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"C:", L"C:\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(instance_key(c.folder), c.key) << c.folder;

    const std::wstring name = instance_mutex_name(instance_key(L"C:\\Games\\Kest"));
    EXPECT_EQ(name.rfind(L"Local\\KestLauncher.Instance.", 0), 0u) << "per session";
    // The checked prefix is 28 characters long, and 16 more follow it for this key.
    EXPECT_EQ(name.size(), 28u + 16u);
    // Two spellings of one folder must give one mutex name, while another folder or another drive
    // gives a different one.
    EXPECT_EQ(name, instance_mutex_name(instance_key(L"\\\\?\\c:\\GAMES\\kest\\")));
    EXPECT_NE(name, instance_mutex_name(instance_key(L"C:\\Games\\Kest2")));
    EXPECT_NE(name, instance_mutex_name(instance_key(L"D:\\Games\\Kest")));
}

TEST(InstanceLock, ASecondHolderWaitsUntilTheFirstLetsGoOrDies) {
    // The process id in the name keeps separate runs of this test from meeting on one mutex.
    const std::wstring name = L"Local\\KestLauncher.Instance.test-" + std::to_wstring(GetCurrentProcessId());
    // Each attempt runs on a fresh thread with a fresh lock, destroyed before that thread ends, so
    // the asking thread is never the one already holding the mutex.
    auto other_thread = [&](DWORD wait_ms) {
        InstanceLock::Outcome outcome = InstanceLock::Unavailable;
        std::thread([&] {
            InstanceLock lock;
            outcome = lock.acquire(name, wait_ms);
        }).join();
        return outcome;
    };
    {
        InstanceLock first;
        ASSERT_EQ(first.acquire(name, 0), InstanceLock::Owned);
        EXPECT_EQ(other_thread(0), InstanceLock::Busy);
        EXPECT_EQ(other_thread(200), InstanceLock::Busy) << "waited, then gave up";
    }
    EXPECT_EQ(other_thread(0), InstanceLock::Owned) << "released with its owner";

    // A holder that ends without letting go (a killed launcher) leaves the mutex free.
    std::thread([&] {
        // The lock is never deleted, so its destructor never runs; only the end of this thread
        // leaves the mutex behind.
        InstanceLock* leaked = new InstanceLock;
        ASSERT_EQ(leaked->acquire(name, 0), InstanceLock::Owned);
    }).join();
    InstanceLock after;
    // After the holder's thread has ended without releasing, a new acquire must still report Owned
    // rather than a failure.
    EXPECT_EQ(after.acquire(name, 5000), InstanceLock::Owned);
}

}  // namespace
