// The bridge's messages on standard error, written out in full so that the tests compare every
// byte the person sees.
#pragma once

#include <string>

// Defines fixed strings, each ending in a line feed, plus one function for the message whose
// reason varies at run time. Prefix must stay defined ahead of the strings that append to it,
// because they are built at start-up in order of definition. They are inline, so several test
// files can include them and share one copy.
inline const std::string Prefix = "Krelvo Ulmora: ";
inline const std::string M1 =
    Prefix + "thiếu mã app (--client) hoặc mã sai. Thêm lại app ở Krelvo Ulmora › Kết nối › Ulmora cho "
             "app AI khác.\n";
inline const std::string M2 =
    Prefix + "thiếu đường dẫn của Krelvo Ulmora. Dùng đúng lệnh Krelvo Ulmora ghi ra (Kết nối › Ulmora "
             "cho app AI khác).\n";
inline const std::string M3 =
    Prefix + "không đọc được khoá của app này (app đã bị thu hồi?). Thêm lại app ở Krelvo Ulmora › Kết "
             "nối › Ulmora cho app AI khác.\n";
inline const std::string M4 = Prefix + "đường tới kênh nối quá dài.\n";
inline const std::string M5 =
    Prefix + "Krelvo Ulmora chưa mở, hoặc chưa bật «Ulmora cho app AI khác» (Kết nối › Ulmora cho app AI "
             "khác).\n";
inline const std::string M6 = Prefix + "kênh nối không thuộc tài khoản máy này; không gửi khoá.\n";
inline const std::string M7 = Prefix + "Krelvo Ulmora vừa ngắt kết nối.\n";
inline const std::string M8 = Prefix + "Krelvo Ulmora không trả lời kịp.\n";
// Does not use Prefix: the sentence runs straight on from the name, so the first colon comes right
// before reason.
inline std::string M9(const std::string& reason) { return "Krelvo Ulmora từ chối kết nối: " + reason + "\n"; }
inline const std::string M10 = Prefix + "Krelvo Ulmora trả lời lạ. Cập nhật Krelvo Ulmora lên bản mới nhất.\n";

// A valid key: 64 lower-case hexadecimal digits.
inline const std::string Key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
