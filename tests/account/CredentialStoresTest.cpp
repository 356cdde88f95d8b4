/*
 * Checks the in-memory key stores and the stored device identity. The key tests cover plain set
 * and read, reads during writes from other threads, the choice among account, keyring and
 * environment keys for a given origin, and the separation of the two shared stores. The device
 * tests work on a preferences file in a scratch home and check that an identity is created once,
 * then reused.
 */
#include "AccountTestSupport.h"
#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/InMemoryAPIKeyProvider.h"

#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vocalith {
namespace {

using testing::ScratchHome;

// Runs the same checks on both stores. Their getters have different names, so the caller passes
// the read as a function.
template <typename Store, typename Read> void checkKeyStore(Read read)
{
    Store store;
    // Qt treats a null and an empty string as equal here, so either passes for "no key".
    EXPECT_EQ(read(store), QString());
    store.setKey(QStringLiteral(" sk-123 "));
    EXPECT_EQ(read(store), QStringLiteral(" sk-123 ")) << "kept exactly as given";
    store.setKey(QString());
    EXPECT_EQ(read(store), QString());

    // Readers on other threads see a whole key, never a torn one.
    std::vector<std::thread> threads;
    // Threads 0 and 2 write while 1 and 3 read, 500 times each. Readers also accept an empty key,
    // because they may run before the first write.
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value since the loop changes it. The store and the read
        // function are references, which the joins below keep valid.
        threads.emplace_back([&store, &read, t] {
            for (int i = 0; i < 500; ++i) {
                if (t % 2 == 0) {
                    store.setKey(i % 2 ? QStringLiteral("key-one") : QStringLiteral("key-two"));
                } else {
                    const QString key = read(store);
                    EXPECT_TRUE(key.isEmpty() || key == QLatin1String("key-one") || key == QLatin1String("key-two"));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

TEST(InMemoryKeyStores, HoldTheKeyUnchanged)
{
    checkKeyStore<InMemoryAPIKeyProvider>([](const InMemoryAPIKeyProvider& s) { return s.currentAPIKey(); });
    checkKeyStore<DeepgramKeyStore>([](const DeepgramKeyStore& s) { return s.currentDeepgramKey(); });
}

// The key a request carries is the first the origin may have: a server of the person's choosing
// gets the keyring's or the environment's key in place of the account's, or none.
TEST(InMemoryKeyStores, ChooseTheKeyForTheOrigin)
{
    const QString account = QStringLiteral("sk-account");
    const QString keyring = QStringLiteral("sk-keyring");
    const QString environment = QStringLiteral("sk-environment");
    const QString custom = QStringLiteral("http://127.0.0.1:8000");
    // An account key goes to the service's own origin but not to a custom one. There the keyring's
    // key comes first, then the environment's, then none. Plain HTTP to another machine gets no
    // key at all, while loopback does.
    const struct {
        QString account, keyring, environment;
        QString origin;
        QString openAIKey;  // and the Deepgram store's, for its own service
    } cases[] = {
        {account, keyring, environment, QStringLiteral("https://api.openai.com"), account},
        {account, keyring, environment, custom, keyring},
        {account, {}, environment, custom, environment},
        {account, {}, {}, custom, {}},
        {account, {}, {}, QStringLiteral("https://transcribe.example.com"), {}},
        {{}, keyring, environment, QStringLiteral("https://transcribe.example.com"), keyring},
        {account, keyring, environment, QStringLiteral("http://transcribe.example.com"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.origin + u' ' + c.account + u' ' + c.keyring + u' ' + c.environment).toStdString());
        InMemoryAPIKeyProvider openAI;
        DeepgramKeyStore deepgram;
        // The base class pointer lets one loop fill both stores, each source separately.
        for (InMemoryKeyStore* store : std::initializer_list<InMemoryKeyStore*>{&openAI, &deepgram}) {
            store->setKey(InMemoryKeyStore::Source::account, c.account);
            store->setKey(InMemoryKeyStore::Source::keyring, c.keyring);
            store->setKey(InMemoryKeyStore::Source::environment, c.environment);
        }
        EXPECT_EQ(openAI.apiKeyFor(QUrl(c.origin)), c.openAIKey);
        // The key in use is still the account's: there is a key to dictate with.
        EXPECT_EQ(openAI.currentAPIKey(), c.account.isEmpty() ? c.keyring : c.account);
        QUrl deepgramOrigin(c.origin);
        if (deepgramOrigin.host() == QLatin1String("api.openai.com")) {
            deepgramOrigin = QUrl(QStringLiteral("wss://api.deepgram.com"));
        } else {
            deepgramOrigin.setScheme(deepgramOrigin.scheme() == QLatin1String("http") ? QStringLiteral("ws")
                                                                                      : QStringLiteral("wss"));
        }
        EXPECT_EQ(deepgram.deepgramKeyFor(deepgramOrigin), c.openAIKey) << deepgramOrigin.toString().toStdString();
    }
}

TEST(InMemoryKeyStores, SharedStoresAreSeparate)
{
    InMemoryAPIKeyProvider& openAI = InMemoryAPIKeyProvider::shared();
    DeepgramKeyStore& deepgram = DeepgramKeyStore::shared();
    EXPECT_EQ(&openAI, &InMemoryAPIKeyProvider::shared());
    openAI.setKey(QStringLiteral("sk-openai"));
    EXPECT_EQ(deepgram.currentDeepgramKey(), QString());
    deepgram.setKey(QStringLiteral("dg-key"));
    EXPECT_EQ(openAI.currentAPIKey(), QStringLiteral("sk-openai"));
    EXPECT_EQ(DeepgramKeyStore::shared().currentDeepgramKey(), QStringLiteral("dg-key"));
    // The shared stores outlive this test, so the keys are cleared for whichever test runs next.
    openAI.setKey(QString());
    deepgram.setKey(QString());
}

TEST(DeviceIdentityStore, CreatesOnceAndKeepsIt)
{
    ScratchHome home;
    EXPECT_EQ(preferencesFilePath(), home.path() + QStringLiteral("/config/Vocalith/Vocalith.conf"));

    const QString created = DeviceIdentityStore().deviceID();
    // Describes a random (version 4) UUID in upper case without braces: the third group starts
    // with 4 and the fourth with 8, 9, A or B.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(created).hasMatch()) << created.toStdString();
    // A new store reads the preferences file again, as after a restart.
    EXPECT_EQ(DeviceIdentityStore().deviceID(), created);
    // Reads the file without the store, which proves that the identity was written under the
    // expected key.
    QSettings file(preferencesFilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value(QLatin1String(DeviceIdentityStore::preferenceKey)).toString(), created);
}

TEST(DeviceIdentityStore, TrimsStoredValueAndReplacesBlankOne)
{
    ScratchHome home;
    QSettings settings(home.path() + QStringLiteral("/prefs.conf"), QSettings::IniFormat);
    const QString key = QLatin1String(DeviceIdentityStore::preferenceKey);
    // The store works on the caller's settings object, so the test can change a value and see the
    // effect at once. The settings must outlive it.
    DeviceIdentityStore store(&settings);

    settings.setValue(key, QStringLiteral("  my-device \n"));
    EXPECT_EQ(store.deviceID(), QStringLiteral("my-device"));
    EXPECT_EQ(settings.value(key).toString(), QStringLiteral("  my-device \n")) << "the stored text is not rewritten";

    // Spaces alone trim to nothing and count as no identity. The new one has 36 characters, 32 hex
    // digits and 4 hyphens, and replaces the blank value.
    settings.setValue(key, QStringLiteral("   "));
    const QString fresh = store.deviceID();
    EXPECT_EQ(fresh.size(), 36);
    EXPECT_EQ(settings.value(key).toString(), fresh);
}

}  // namespace
}  // namespace vocalith
