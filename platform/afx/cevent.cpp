/*
 * Implements the event wrapper: CEvent creates the handle or throws, and its base class waits on
 * it and closes it.
 */
#include "platform/afx/cevent.h"

#include "platform/win32/handles.h"
#include "platform/win32/sync.h"

void AfxThrowResourceException() {
    throw CResourceException();
}

CSyncObject::~CSyncObject() {
    if (m_hObject != nullptr)
        CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) {
    // A failed wait gives FALSE just as a time-out does.
    return WaitForSingleObject(m_hObject, timeout) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, LPCWSTR name,
               LPSECURITY_ATTRIBUTES attributes) {
    // CreateEventW takes manual reset before the initial state, the reverse of this constructor.
    m_hObject = CreateEventW(attributes, manualReset, initiallyOwn, name);
    if (m_hObject == nullptr)
        AfxThrowResourceException();
}

BOOL CEvent::SetEvent() {
    return ::SetEvent(m_hObject);
}
BOOL CEvent::ResetEvent() {
    return ::ResetEvent(m_hObject);
}
