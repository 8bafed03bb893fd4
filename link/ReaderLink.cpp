#include "link/ReaderLink.h"

#include <cstring>

OVERLAPPED g_LinkOverlapped{};

CReaderLink::CReaderLink()
    : m_Caps{}, m_pInterfaceDetail(nullptr), m_bDeviceFound(0), m_hDevice(INVALID_HANDLE_VALUE),
      m_hHidRead(INVALID_HANDLE_VALUE), m_hNotifyWnd(nullptr), m_bBackgroundRead(0),
      m_OutputReport{}, m_InputReport{}, m_nFrameLength(0), m_CommandBuffer{},
      m_nAnswerLength(0), m_AnswerBuffer{}, m_pReaderThread(nullptr),
      m_StopEvent(FALSE, FALSE, nullptr, nullptr) {}

CReaderLink::~CReaderLink() = default;
