#pragma once
// The workbench application: command line (--home, --help), the per-user profile that holds the
// visual style, and the start-up of the main frame.

#include <QApplication>

#include <memory>

class CMainFrame;

class CVardekoApp : public QApplication {
    Q_OBJECT
public:
    CVardekoApp(int& argc, char** argv);
    ~CVardekoApp() override;

    /// Reads the options (before Qt starts, so --help needs no display), then runs the workbench.
    /// Answers the process's exit status: 0, or 2 for a usage error.
    static int Run(int argc, char** argv);

    /// Creates and shows the main frame: false when its creation failed.
    bool InitInstance();
    CMainFrame* GetMainFrame() { return m_pMainFrame.get(); }

private:
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
