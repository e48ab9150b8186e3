#pragma once
// The numbers of the newsletter and server fields. The main window counts its
// fields by them, and the settings file keeps each field under the key of the same
// number, so that what is typed into a field comes back into that field.

namespace NlProp {
inline constexpr int SenderName = 0;
inline constexpr int SenderAddress = 1;
inline constexpr int Subject = 2;
inline constexpr int MessageText = 3; // the only field of several lines
inline constexpr int AddressFile = 4;
inline constexpr int Attachment = 5;
inline constexpr int Count = 6;
} // namespace NlProp

namespace SrvProp {
inline constexpr int Server = 0;
inline constexpr int Login = 1;
inline constexpr int Password = 2;
inline constexpr int Count = 3;
} // namespace SrvProp
