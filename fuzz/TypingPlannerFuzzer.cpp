// The typing planner on any text and every kind of keyboard: the plan breaks no rule of the
// simulated keyboard, types exactly the text as it must show (control characters left out) or
// refuses only where nothing can carry a missing character, and cut anywhere, what it typed
// and the rest it reports make the text.
#include "FuzzSupport.h"
#include "TypingKeyboards.h"
#include "TypingPlanReplay.h"
#include "desktop/TypingPlanner.h"

using namespace vocalith;

namespace {

KeymapFacts keyboardFor(std::uint8_t choice)
{
    switch (choice % 6) {
    case 0:
        return test::usKeyboard(19);
    case 1:
        return test::usKeyboard(1 + choice / 6 % 4);
    case 2:
        return test::usKeyboardToLend();
    case 3:
        return test::usKeyboard(0);
    case 4:
        return test::ownKeymap(1 + choice / 6 % 247);
    default:
        return test::layoutAndClipboard();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const KeymapFacts facts = keyboardFor(input.byte());
    const std::uint8_t encoding = input.byte();
    const std::uint8_t cut = input.byte();
    const QByteArray bytes = input.rest();
    // UTF-16 reaches every scalar and unpaired surrogates; UTF-8 is what services send.
    const QString text =
        encoding % 2 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2)
                     : QString::fromUtf8(bytes);

    const TypingPlan plan = planTyping(text, facts);
    const test::Replay replay = test::replayTypingPlan(plan, facts);
    if (!replay.fault.empty()) {
        std::fprintf(stderr, "%s\n%s", replay.fault.c_str(), describe(plan).c_str());
        std::abort();
    }
    const QString shown = test::shownForText(text);
    if (plan.refusal()) {
        FUZZ_CHECK(facts.spareSlots == 0 && facts.lendableKeys.empty() && !facts.canPaste);
        return 0;
    }
    if (replay.typed != shown) {
        std::fprintf(stderr, "typed  %s\nshown  %s\n%s", replay.typed.toUtf8().toHex(' ').constData(),
                     shown.toUtf8().toHex(' ').constData(), describe(plan).c_str());
        std::abort();
    }
    FUZZ_CHECK(typableText(text) == shown);

    const size_t done = plan.steps.empty() ? 0 : cut % (plan.steps.size() + 1);
    TypingPlan prefix;
    prefix.steps.assign(plan.steps.begin(), plan.steps.begin() + static_cast<std::ptrdiff_t>(done));
    FUZZ_CHECK(test::replayTypingPlan(prefix, facts).typed + untypedRest(text, plan, done) == shown);
    return 0;
}
