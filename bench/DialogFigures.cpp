#include "bench/DialogFigures.h"

#include "bench/Samples.h"
#include "tests/actions/dialog_rig.h"

#include <QEventLoop>
#include <QObject>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using actions_test::status;

constexpr unsigned kRate = 115200;
constexpr double kReadIntervalMs = 100;

// The card's bytes as the status box shows them: one character a byte.
std::u16string text_of(const t830sim::Bytes& bytes) {
    std::u16string text;
    for (uint8_t b : bytes)
        if (b != 0)
            text += static_cast<char16_t>(b);
    return text;
}

void click(CT830StripewrightDlg& dlg, int id, const char* what) {
    if (!actions_test::enabled(dlg, id))
        throw std::runtime_error(std::string(what) + " is disabled");
    actions_test::click(dlg, id);
}

struct Swiped {
    double ms = 0;
    std::size_t card_bytes = 0;
};

// One swipe, timed from the swipe until the status box holds the card's text; the event loop
// runs meanwhile as it does for a user, so the time is not rounded to a polling step.
Swiped swipe_once(CT830StripewrightDlg& dlg, t830sim::VirtualReader& reader) {
    auto* box = dynamic_cast<QTextEdit*>(actions_test::widget(dlg, IDC_EDIT_STATUS));
    if (box == nullptr)
        throw std::runtime_error("the status box is not a text edit");
    std::u16string expected;
    Clock::time_point shown{};
    QEventLoop loop;
    QObject::connect(box, &QTextEdit::textChanged, &loop, [&] {
        if (shown == Clock::time_point{} && !expected.empty() && status(dlg) == expected) {
            shown = Clock::now();
            loop.quit();
        }
    });
    QTimer::singleShot(actions_test::kPatienceMs, &loop, &QEventLoop::quit);

    const auto start = Clock::now();
    const t830sim::SwipeOutcome outcome = reader.swipe(t830sim::test_card());
    if (outcome.route != t830sim::SwipeOutcome::Route::Serial)
        throw std::runtime_error("the card did not go out on the serial line: " + outcome.reason);
    expected = text_of(outcome.bytes);
    if (status(dlg) != expected)
        loop.exec();
    else
        shown = Clock::now();
    if (shown == Clock::time_point{})
        throw std::runtime_error("the card's text never reached the status box");
    return {std::chrono::duration<double, std::milli>(shown - start).count(), outcome.bytes.size()};
}

} // namespace

std::vector<Row> swipe_rows(actions_test::DialogRig& rig, int runs) {
    t830sim::VirtualReader& reader = rig.reader();
    CT830StripewrightDlg dlg;
    if (!dlg.Create(IDD_MAIN_DIALOG))
        throw std::runtime_error("cannot create the main dialog");
    actions_test::connect(dlg, Serial);
    click(dlg, IDC_BTN_AUTO_READ, "Auto Read");
    if (status(dlg) != u"Set Magnetic Card Read Mode: Auto Read ...OK!")
        throw std::runtime_error("the dialog did not switch to auto read");

    t830sim::Fault paced;
    paced.paced = true;
    reader.set_fault(paced);
    Samples samples;
    std::size_t card_bytes = 0;
    for (int i = 0; i < runs; ++i) {
        click(dlg, IDC_BTN_CLEAR, "Clear");
        // Long enough for the serial reader to be back in its pending read, where a card
        // swiped by a person finds it.
        QTest::qWait(150);
        const Swiped swiped = swipe_once(dlg, reader);
        samples.add(swiped.ms);
        card_bytes = swiped.card_bytes;
    }
    reader.set_fault({});
    click(dlg, IDC_BTN_DISCONNECT, "Disconnect");

    const double wire_ms = static_cast<double>(card_bytes) * 10 * 1000 / kRate;
    const double floor = kReadIntervalMs + wire_ms;
    char against[96];
    std::snprintf(against, sizeof(against), "read interval 100 + %zu card bytes on wire %.1f ms",
                  card_bytes, wire_ms);
    return {
        {"swipe to status text (paced), median", samples.median(), "ms", against, floor, "", ""},
        {"swipe to status text (paced), p90", samples.p90(), "ms", against, floor, "", ""},
    };
}

} // namespace bench
