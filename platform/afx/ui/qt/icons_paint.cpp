// Icons from the program's icon resources, and painting while a window handles WM_PAINT.
#include "platform/afx/ui/qt/widgets.h"

#include <QPainter>
#include <QPixmap>

#include <unordered_set>

namespace afx::ui {

namespace {

// Guards the two icon tables below; g_painters is used without it.
std::mutex g_iconMutex;
std::vector<UINT> g_iconIds;                 // HICON n names g_iconIds[n - 1]
std::unordered_map<UINT, QIcon> g_iconCache; // built on the UI thread when first drawn
std::unordered_set<QPainter*> g_painters;    // painters of live device contexts

} // namespace

// Entries are never removed, so an id keeps the handle of its first load. The first id loaded
// becomes handle 1 and the second handle 2, which leaves 0 as the null handle.
HICON load_icon(UINT id) {
    if (find_icon(id) == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_iconMutex);
    for (std::size_t i = 0; i < g_iconIds.size(); ++i)
        if (g_iconIds[i] == id)
            return reinterpret_cast<HICON>(i + 1);
    g_iconIds.push_back(id);
    return reinterpret_cast<HICON>(g_iconIds.size());
}

// A null or out-of-range handle gives an empty QIcon. The lock is dropped while the images are
// decoded and taken again to store the result.
QIcon icon_for(HICON icon) {
    const auto index = reinterpret_cast<std::uintptr_t>(icon);
    UINT id = 0;
    {
        std::lock_guard<std::mutex> lock(g_iconMutex);
        if (index == 0 || index > g_iconIds.size())
            return QIcon();
        id = g_iconIds[index - 1];
        auto it = g_iconCache.find(id);
        if (it != g_iconCache.end())
            return it->second;
    }
    const IconResource* resource = find_icon(id);
    QIcon built;
    for (int i = 0; resource != nullptr && i < resource->imageCount; ++i) {
        QPixmap pixmap;
        const IconImage& image = resource->images[i];
        if (pixmap.loadFromData(image.png, static_cast<uint>(image.length), "PNG"))
            built.addPixmap(pixmap);
    }
    std::lock_guard<std::mutex> lock(g_iconMutex);
    // If another call stored this id meanwhile, emplace keeps that entry. An icon without a usable
    // image is stored too, so decoding is not tried again.
    g_iconCache.emplace(id, built);
    return built;
}

// Qt lets a widget be painted only during its paint event, which the painting flag marks, and only
// one painter is handed out at a time. A non-null result must go to end_window_paint, which
// deletes it.
HDC begin_window_paint(HWND window) {
    auto* widget = dynamic_cast<DialogWidget*>(widget_for(window));
    if (widget == nullptr || !widget->painting || widget->painter != nullptr)
        return nullptr;
    auto* painter = new QPainter(widget);
    widget->painter = painter;
    g_painters.insert(painter);
    return reinterpret_cast<HDC>(painter);
}

void end_window_paint(HWND window, HDC dc) {
    QPainter* painter = painter_for(dc);
    if (painter == nullptr)
        return;
    // The painter is unregistered and deleted even when the window's widget is already gone.
    g_painters.erase(painter);
    if (auto* widget = dynamic_cast<DialogWidget*>(widget_for(window)))
        if (widget->painter == painter)
            widget->painter = nullptr;
    delete painter;
}

// The handle is only looked up in the set, not dereferenced, so a null or unregistered one gives
// nullptr.
QPainter* painter_for(HDC dc) {
    auto* painter = reinterpret_cast<QPainter*>(dc);
    return g_painters.count(painter) != 0 ? painter : nullptr;
}

bool draw_icon(HDC dc, int x, int y, int size, HICON icon) {
    QPainter* painter = painter_for(dc);
    const QIcon image = icon_for(icon);
    if (painter == nullptr || image.isNull())
        return false;
    image.paint(painter, QRect(x, y, size, size));
    return true;
}

} // namespace afx::ui
