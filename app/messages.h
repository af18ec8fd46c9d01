// What the main window does with received message bodies and ring hints, and the text
// message the text panel sends.
//
// A body's type is matched exactly: its type/subtype (parameters set apart, compared without
// case) against the handled types. Peer texts reach the screen only through the text panel,
// which escapes them. A ring hint may answer the call by itself only while the user's own
// Auto answer setting (bAutoAnswer) is on; other hints name a picture or a sound to fetch
// from the caller's side, within the HTTP fetch's bounds. User-interface thread only.
#pragma once

#include <cstddef>

#include "os/user/window.h"

struct ImMessage;

constexpr size_t QX_MSG_TEXT_BYTES = 255;   // bytes of a text message shown
constexpr size_t QX_MSG_SUMMARY_BYTES = 259;
constexpr size_t QX_MSG_SEND_BYTES = 1023;  // bytes of a sent text message
constexpr size_t QX_PHOTO_MAX_BYTES = 64 * 1024;
// The event sound of a received text message.
extern const char16_t QX_MSG_SOUND_CLASS[];

// QXCMD_MESSAGE_RECEIVED: 1 handled, 0 not (refused content, an unknown type).
int qxSipContentHandle(const ImMessage* message);
// The text panel's send command: a "text/plain" MESSAGE to the dial box or the last sender.
void qxTextMessageSend(const char16_t* text);
// The largest picture the photo-ID sender takes: its text form stays within what a
// receiving phone accepts as one body.
constexpr uint32_t QX_PHOTO_ID_MAX_BYTES = 23000;
// Sends the picture file at `path` (a handheld path) whole, as Base64 text in lines of 72
// characters, with content type "media/qxPhotoID", encoding "base64" and the disposition
// filename="DuvraUser.jpg", to the dial box's peer or else the last sender. 1 when sent; 0
// for a missing, empty or larger file.
int qxPhotoIdSend(const char16_t* path);
// QXCMD_PEER_TEXT_A and QXCMD_PEER_TEXT_B.
void qxPeerTextHandle(const char16_t* text);
// Stops the fetched ring media.
void qxRingMediaStop();
// 1 while a fetched ring sound loops in place of the ringing (until qxRingMediaStop).
int qxRingMediaSounding();
// The alert's ring sound (the event sound of ring_class, looped), unless a fetched ring sound
// already loops in its place; ordered with the fetch's start of that sound.
void qxRingAlertSoundPlay(const char16_t* ring_class);
// The sender of the last received body.
const char16_t* qxLastSender();
// The name a peer's conversation goes by in the chat view: its address up to its last
// at-sign, as received text messages are shown ("1004@10.0.0.1" is "1004").
void qxChatPeerName(const char16_t* address, char16_t* out, size_t capacity);
// The status text a message-summary body gives ("" for none).
void qxVoicemailSummaryText(const char* body, size_t length, char16_t* out, size_t capacity);
// The media type of a Content-Type value (type/subtype, lower case, no parameters).
void qxContentTypeBase(const char16_t* value, char16_t* out, size_t capacity);
// The ring-media file name a hint leads to, and the web address to fetch it from: the hint
// itself, or the first address of an Alert-Info text "<address>;params, ...". Both are ""
// when the hint names no picture or sound at an "http:" address.
void qxRingMediaName(const char16_t* hint, char16_t* source, size_t source_capacity, char16_t* name,
                     size_t name_capacity);

// The main window's commands handled here (received bodies, ring hints, the call log's View
// button): 1 when the command was one of them.
int qxScreenCommand(unsigned id, os::LPARAM lParam);
// QXM_RING_MEDIA_READY: shows the fetched picture and hands the notice's path back.
void qxRingMediaReady(os::LPARAM lParam);
