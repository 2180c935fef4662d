/*
 * Reads and writes one REG_QWORD per target and base URL under kIndexSerialsKey in
 * HKEY_CURRENT_USER; failures are logged, and a failed read counts as no serial.
 */
#include "launcher/patch/serial_store.h"

#include "common/debug_log.h"

#include <windows.h>

namespace kpatch {

std::wstring serial_value_name(IndexTarget target, const std::wstring& base_url) {
    return (target == IndexTarget::V2 ? L"v2 " : L"v1 ") + base_url;
}

std::optional<std::uint64_t> load_accepted_serial(IndexTarget target, const std::wstring& base_url) {
    const std::wstring name = serial_value_name(target, base_url);
    std::uint64_t value = 0;
    DWORD type = 0, size = sizeof value;
    // RRF_RT_ANY lets any type through so the check below can reject a wrong type or size, such as
    // a REG_SZ value, as missing; a value too big for the buffer makes the call fail and lands
    // there too.
    LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kIndexSerialsKey, name.c_str(), RRF_RT_ANY, &type, &value, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS || type != REG_QWORD || size != sizeof value) {
        // Not ours to read: start again from the next header, as on a new machine.
        debug_line(L"index serial: cannot read " + name + L" (error " + std::to_wstring(status) + L")");
        return std::nullopt;
    }
    return value;
}

bool store_accepted_serial(IndexTarget target, const std::wstring& base_url, std::uint64_t serial) {
    const std::wstring name = serial_value_name(target, base_url);
    // RegSetKeyValueW creates the key when it does not exist yet.
    LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, kIndexSerialsKey, name.c_str(), REG_QWORD, &serial, sizeof serial);
    if (status != ERROR_SUCCESS)
        debug_line(L"index serial: cannot store " + name + L" (error " + std::to_wstring(status) + L")");
    return status == ERROR_SUCCESS;
}

}  // namespace kpatch
