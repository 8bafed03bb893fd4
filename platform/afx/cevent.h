// Synchronisation objects of the framework: CSyncObject and CEvent.
#pragma once

#include "platform/win32/types.h"

// Declares exception types and owning wrappers for kernel handles: a derived class such as CEvent
// fills m_hObject, the base closes it on destruction, and the conversion to HANDLE lets a wrapper
// be passed straight to Win32 calls.
class CException {
public:
    virtual ~CException() = default;
};

class CResourceException : public CException {};
class CMemoryException : public CException {};

[[noreturn]] void AfxThrowResourceException();

class CSyncObject {
public:
    virtual ~CSyncObject();
    // A copy would close the same handle twice.
    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;

    operator HANDLE() const { return m_hObject; }
    virtual BOOL Lock(DWORD timeout = INFINITE);
    // Releases nothing; a derived class whose object needs releasing must override it.
    virtual BOOL Unlock() { return TRUE; }

    HANDLE m_hObject = nullptr;

protected:
    CSyncObject() = default;
};

class CEvent : public CSyncObject {
public:
    // An unnamed event; throws CResourceException when it cannot be created.
    explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCWSTR name = nullptr,
                    LPSECURITY_ATTRIBUTES attributes = nullptr);

    BOOL SetEvent();
    BOOL ResetEvent();
};
