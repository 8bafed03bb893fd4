// Message maps: a class lists the messages it handles and the member that handles each; a
// message that finds no entry in the class or its bases goes to the window's default handling.
#pragma once

#include "platform/afx/ui/winuser.h"

class CObject;

// Lets code create an object knowing only this record, not the class. The caller owns the object
// it gets, or gets null if the record has no create function.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

class CObject {
public:
    // Virtual because CreateObject hands out a plain CObject pointer, through which the derived
    // object must be deletable.
    virtual ~CObject() = default;

protected:
    CObject() = default;
};

// Leaves the access level at public for whatever follows it in the class body.
#define DECLARE_DYNCREATE(class_name)                                                              \
public:                                                                                            \
    static CRuntimeClass* GetThisClass();                                                          \
    static CObject* CreateObject();

// The class needs a constructor callable without arguments. The record is a function static, so
// each RUNTIME_CLASS of one class yields the same pointer.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                                           \
    CObject* class_name::CreateObject() {                                                          \
        return new class_name;                                                                     \
    }                                                                                              \
    CRuntimeClass* class_name::GetThisClass() {                                                    \
        static CRuntimeClass runtimeClass = {#class_name, &class_name::CreateObject};              \
        return &runtimeClass;                                                                      \
    }

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

class CCmdTarget;

// One plain function type for all entries, so that handlers of different classes and signatures
// fit in one table; the call_ templates below do the adapting.
typedef LRESULT (*AFX_PMSG)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

// One entry: the message, and for WM_COMMAND the notification code and the control id.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    // Compared, like nID, only for WM_COMMAND; other messages match on nMessage alone.
    UINT nCode;
    UINT nID;
    // Null marks the end of a table, so a real entry must have a function here.
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    // A function rather than a pointer to the map, so the base's static map is set up when first
    // asked for and the order in which source files initialise does not matter. Null only at the
    // root.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

class CCmdTarget : public CObject {
public:
    // Looks the message up in this object's map and its bases' maps; runs the handler and
    // stores its result when found.
    BOOL DispatchFromMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    // Virtual, so a search starts at the map of the object's actual class; the static
    // GetThisMessageMap names one fixed class's map, which is what a derived map links to.
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define afx_msg

// Leaves the access level at protected for whatever follows it in the class body.
#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function and a table that only END_MESSAGE_MAP closes, so nothing but entries may stand
// between the two. The entry macros rely on the name ThisClass, and the end macro on TheBaseClass.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        typedef baseClass TheBaseClass;                                                            \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {

// Adds the null entry that stops the search. A base class that declares no map of its own resolves
// to the nearest one above it.
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, nullptr }                                                                           \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]};   \
    return &messageMap;                                                                            \
    }

namespace afx::detail {

// The cast is unchecked; it holds because T's map is reached only from an object of class T or one
// derived from it. The handler returns nothing, so the message is answered with 0.
template <class T, auto Fn> LRESULT call_void(CCmdTarget* target, WPARAM, LPARAM) {
    (static_cast<T*>(target)->*Fn)();
    return 0;
}

template <class T, auto Fn> LRESULT call_syscommand(CCmdTarget* target, WPARAM w, LPARAM l) {
    (static_cast<T*>(target)->*Fn)(static_cast<UINT>(w), l);
    return 0;
}

// The icon handle itself is the message's answer, so it is carried back as an integer.
template <class T, auto Fn> LRESULT call_query_icon(CCmdTarget* target, WPARAM, LPARAM) {
    return reinterpret_cast<LRESULT>((static_cast<T*>(target)->*Fn)());
}

// Passes both parameters through and returns the handler's own result, for messages whose answer
// matters.
template <class T, auto Fn> LRESULT call_message(CCmdTarget* target, WPARAM w, LPARAM l) {
    return (static_cast<T*>(target)->*Fn)(w, l);
}

} // namespace afx::detail

// Expands to the same entry as ON_BN_CLICKED, so if both name one id in a map, the one listed
// first takes the click.
#define ON_COMMAND(id, memberFxn)                                                                  \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), &afx::detail::call_void<ThisClass, memberFxn>},
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), &afx::detail::call_void<ThisClass, memberFxn>},
#define ON_CBN_SELCHANGE(id, memberFxn)                                                            \
    {WM_COMMAND, CBN_SELCHANGE, static_cast<UINT>(id),                                             \
     &afx::detail::call_void<ThisClass, memberFxn>},
// Takes no handler name: the class or a base must have a member called OnClose, and the macros for
// painting, system commands and the drag icon fix their names likewise.
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, &afx::detail::call_void<ThisClass, &ThisClass::OnClose>},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, &afx::detail::call_void<ThisClass, &ThisClass::OnPaint>},
#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0, 0, &afx::detail::call_syscommand<ThisClass, &ThisClass::OnSysCommand>},
#define ON_WM_QUERYDRAGICON()                                                                      \
    {WM_QUERYDRAGICON, 0, 0, &afx::detail::call_query_icon<ThisClass, &ThisClass::OnQueryDragIcon>},
// Not suited to WM_COMMAND, for which the two zeros would be compared as notification code and
// control id.
#define ON_MESSAGE(message, memberFxn)                                                             \
    {static_cast<UINT>(message), 0, 0, &afx::detail::call_message<ThisClass, memberFxn>},
