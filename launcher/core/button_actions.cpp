/*
 * Maps window buttons to actions and wraps that table in the window's handler. The handler applies
 * each action's parts in a fixed order: store the client choice, open a link, start a worker.
 */
#include "launcher/core/button_actions.h"

#include "launcher/core/client_choice.h"
#include "launcher/core/worker_control.h"

#include <shellapi.h>

namespace kpatch {

ButtonAction button_action(UiButton button) {
    ButtonAction a;
    switch (button) {
        case Play:
            a.start_worker = true;
            a.request.play = true;
            break;
        // Link values are paths that the handler appends to home_page.
        case Discord: a.link = L"/g/discord"; break;
        case Facebook: a.link = L"/g/facebook"; break;
        case Website: a.link = L""; break;
        case Repair:
            a.start_worker = true;
            a.request.repair = true;
            break;
        case PlayV2:
            a.start_worker = true;
            a.request.play = true;
            a.request.use_v2 = true;
            break;
        case ChooseV1: a.store_client_v2 = false; break;
        // Choosing V2 stores it and starts a worker with use_v2 but neither play nor repair set.
        case ChooseV2:
            a.store_client_v2 = true;
            a.start_worker = true;
            a.request.use_v2 = true;
            break;
        default: break;
    }
    return a;
}

std::function<void(UiButton)> make_button_handler(ProcessState& state, std::wstring home_page) {
    // state is captured by reference, so the ProcessState must outlive the handler; home_page
    // lives in the closure.
    return [&state, home_page = std::move(home_page)](UiButton button) {
        ButtonAction a = button_action(button);
        if (a.store_client_v2) write_client_choice(*a.store_client_v2);
        if (a.link) ShellExecuteW(nullptr, L"open", (home_page + *a.link).c_str(), nullptr, nullptr, SW_SHOW);
        if (a.start_worker) start_patch_worker(state, a.request);
    };
}

}  // namespace kpatch
