/*
 * Routes opening a file with its default program and the file-open dialog through replaceable
 * hooks, and finds the main frame that owns a window. Each hook is a function-local static. When a
 * hook is set, the matching call goes only to it. When a hook is empty, the call falls back to
 * QDesktopServices or QFileDialog.
 */
#include "app/AppDesktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <QWidget>

#include "app/CMainFrame.h"

namespace App {

namespace {

// A function-local static is built on first use, so a hook can be set before any other static of
// the program is initialised.
OpenFileHook& OpenHook() {
    static OpenFileHook hook;
    return hook;
}

FileDialogHook& DialogHook() {
    static FileDialogHook hook;
    return hook;
}

}  // namespace

bool OpenWithDefaultProgram(const QString& path) {
    // An empty std::function tests false, so after SetOpenFileHook({}) the desktop opens files
    // again.
    if (OpenHook()) return OpenHook()(path);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString GetOpenFileName(QWidget* parent, const QString& title, const QString& startPath, const QString& filter) {
    // The hook is not given the parent widget, only the title, start path and filter.
    if (DialogHook()) return DialogHook()(SFileDialogCall{title, startPath, filter});
    return QFileDialog::getOpenFileName(parent, title, startPath, filter);
}

void SetOpenFileHook(OpenFileHook hook) {
    OpenHook() = std::move(hook);
}

void SetFileDialogHook(FileDialogHook hook) {
    DialogHook() = std::move(hook);
}

CMainFrame* FindMainFrame(const QObject* from) {
    if (from != nullptr) {
        // The walk stops at the first CMainFrame up the parent chain. A non-null `from` outside
        // any frame answers null and does not fall back to the top-level windows.
        for (QObject* p = const_cast<QObject*>(from); p != nullptr; p = p->parent())
            if (auto* frame = qobject_cast<CMainFrame*>(p)) return frame;
        return nullptr;
    }
    // With no QApplication there are no top-level widgets to ask.
    if (qApp == nullptr) return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMainFrame*>(widget)) return frame;
    return nullptr;
}

}  // namespace App
