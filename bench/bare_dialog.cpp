// bench_bare_dialog: the peer of the main dialog, a plain Qt dialog with as many widgets of
// each kind as res/MainDialog.cpp gives the main dialog (58), at fixed places, in the same
// font and about the same size. `startup` prints "painted" after the first paint and ends;
// `idle [caret]` then puts the focus where bench_dialog puts it (on a push button, or with
// `caret` into a line edit, where the caret blinks), prints "ready" and waits. Left to itself
// the dialog would give the focus to its first editable combo box, whose caret blinks: the idle
// figures would then compare a blinking caret with none.
#include "bench/FirstPaint.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

struct Kind {
    int count;
    std::function<QWidget*(QWidget* parent, int n)> make;
};

QString name(const char* base, int n) {
    return QStringLiteral("%1 %2").arg(QLatin1String(base)).arg(n + 1);
}

void add_widgets(QDialog& dialog) {
    const Kind kinds[] = {
        {11, [](QWidget* p, int n) { return new QLabel(name("Label", n), p); }},
        {3,
         [](QWidget* p, int n) {
             auto* combo = new QComboBox(p);
             combo->setEditable(true);
             for (int i = 0; i < 6; ++i)
                 combo->addItem(name("Item", n * 6 + i));
             return combo;
         }},
        {13, [](QWidget* p, int n) { return new QPushButton(name("Button", n), p); }},
        {13, [](QWidget* p, int n) { return new QGroupBox(name("Group", n), p); }},
        {9, [](QWidget* p, int n) { return new QCheckBox(name("Check", n), p); }},
        {2, [](QWidget* p, int n) { return new QRadioButton(name("Radio", n), p); }},
        {6,
         [](QWidget* p, int) {
             auto* edit = new QLineEdit(p);
             edit->setAlignment(Qt::AlignHCenter);
             return edit;
         }},
        {1,
         [](QWidget* p, int) {
             auto* edit = new QTextEdit(p);
             edit->setReadOnly(true);
             return edit;
         }},
    };
    // Fixed places on a grid, as a dialog template gives them; no layout engine.
    constexpr int kColumns = 6, kCellWidth = 112, kCellHeight = 36;
    int placed = 0;
    for (const Kind& kind : kinds) {
        for (int n = 0; n < kind.count; ++n, ++placed) {
            QWidget* widget = kind.make(&dialog, n);
            widget->setGeometry(8 + (placed % kColumns) * kCellWidth,
                                8 + (placed / kColumns) * kCellHeight, kCellWidth - 8,
                                kCellHeight - 8);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool idle = (argc == 2 || argc == 3) && std::strcmp(argv[1], "idle") == 0;
    const bool caret = idle && argc == 3 && std::strcmp(argv[2], "caret") == 0;
    if ((idle && argc == 3 && !caret) ||
        (!idle && !(argc == 2 && std::strcmp(argv[1], "startup") == 0))) {
        std::fprintf(stderr, "usage: bench_bare_dialog startup | idle [caret]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare dialog"));
    // The main dialog's font: Calibri at 10 points, 13 pixels at 96 dots per inch.
    QFont font(QStringLiteral("Calibri"));
    font.setPixelSize(13);
    dialog.setFont(font);
    add_widgets(dialog);
    dialog.resize(8 + 6 * 112, 8 + 10 * 36);
    bench::after_first_paint([idle, caret, &dialog] {
        if (!idle) {
            bench::say("painted");
            std::_Exit(0);
        }
        if (caret)
            dialog.findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)->setFocus();
        else
            dialog.findChild<QPushButton*>()->setFocus();
        bench::say("ready");
    });
    return dialog.exec();
}
