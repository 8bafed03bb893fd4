/*
 * Starts one Qt application for the whole test program and lets tests act on live windows. A test
 * that keeps control calls pump() to let events run. Before a call that blocks in a modal loop,
 * such as DoModal, the action must be queued with soon() or when(), since nothing after the call
 * runs until the loop ends.
 */
#include "tests/ui/ui_support.h"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <memory>

namespace {

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "stripewright-ui-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<afx::ui::Application>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<afx::ui::Application> app_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace

namespace ui_test {

void pump() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QWidget* find_window(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

void soon(std::function<void()> action) {
    QTimer::singleShot(0, qApp, std::move(action));
}

void when(std::function<bool()> action) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        if (action()) {
            timer->stop();
            // Deleted later because this runs inside the timer's own signal; deleting it here
            // would destroy the running lambda.
            timer->deleteLater();
        }
    });
    timer->start();
}

void answer_file_dialog(const QString& name) {
    when([name] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return false;
        if (name.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(name);
            // QFileDialog makes accept() protected, so it is called through QDialog; being
            // virtual, it still runs QFileDialog's version.
            static_cast<QDialog*>(dialog)->accept(); // the Save/Open button's own check
        }
        return true;
    });
}

QString text_of(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace ui_test
