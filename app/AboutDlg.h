// The About box.
#pragma once

#include "platform/afx/ui/afxui.h"
#include "res/resource.h"

// Adds no state to CDialogEx, so a fresh object on the stack serves for one showing.
class CAboutDlg : public CDialogEx {
public:
    CAboutDlg();

    enum { IDD = IDD_ABOUTBOX };

protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
