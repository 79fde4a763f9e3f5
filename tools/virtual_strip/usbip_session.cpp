/*
 * Reads one command from the vhci_hcd socket, decides its UsbipAnswer and, in a separate call,
 * writes that answer. Unlinks, endpoint 0 and the interrupt IN endpoint each have their own path;
 * a submit to another endpoint gets a stall. The paths share session->pending: a transfer left
 * without a reply is added there, an unlink removes its match, and closing the session fails the
 * control transfers still in it.
 */
#include "tools/virtual_strip/usbip_session.h"

#include <unistd.h>

#include <cerrno>

namespace {

void AnswerUnlink(UsbipSession *session, const UsbipCommand &command,
                  UsbipAnswer *answer) {
  answer->kind = UsbipAnswerKind::RetUnlink;
  answer->seqnum = command.seqnum;
  answer->status = 0; // answered already
  for (size_t i = 0; i < session->pending.size(); ++i)
    if (session->pending[i].seqnum == command.unlinkSeqnum) {
      // Dropping the entry matters as much as the status: a transfer the host has cancelled must
      // not get a RET_SUBMIT from CloseUsbipSession later.
      session->pending.erase(session->pending.begin() + static_cast<long>(i));
      answer->status = -ECONNRESET;
      return;
    }
}

// Submitted when the node is opened and unlinked when it is closed; the
// strip has no input reports to complete it with. A submit while none is
// pending is an open, as uhid's UHID_OPEN.
void AnswerInterruptIn(StripState *state, UsbipSession *session,
                       const UsbipCommand &command, UsbipAnswer *answer) {
  // Must be worked out before the push below, which would make it false for every submit. Pending
  // control transfers do not count: with only those in the list this is still an open.
  bool first = true;
  for (const PendingUrb &urb : session->pending)
    first = first && urb.control;
  session->pending.push_back({command.seqnum, false});
  answer->kind = UsbipAnswerKind::None;
  if (first && state->openCount != UINT32_MAX)
    ++state->openCount;
  answer->countsChanged = first;
}

void AnswerControl(const StripOptions &options, StripState *state,
                   UsbipSession *session, const UsbipCommand &command,
                   UsbipAnswer *answer) {
  UsbReply reply =
      AnswerControlTransfer(options, state, &session->strip, command.setup,
                            session->outData.data(), session->outData.size());
  answer->countsChanged = reply.reportRequest;
  switch (reply.answer) {
  case UsbAnswer::Done:
    if (answer->in) {
      // The host may ask for less than there is: an 18-byte reply to a transfer of 8 bytes is cut
      // to 8, and actualLength says 8.
      if (reply.data.size() > command.transferLength)
        reply.data.resize(command.transferLength);
      answer->actualLength = static_cast<uint32_t>(reply.data.size());
      answer->data = std::move(reply.data);
    } else {
      answer->actualLength = command.transferLength;
    }
    return;
  case UsbAnswer::Stall:
    answer->status = -EPIPE;
    return;
  // Vanish also leaves the transfer pending, so that the unplug that follows finds it in the list
  // and fails it.
  case UsbAnswer::Vanish:
    answer->vanish = true;
    [[fallthrough]];
  case UsbAnswer::NoReply:
    answer->kind = UsbipAnswerKind::None;
    session->pending.push_back({command.seqnum, true});
    return;
  }
}

} // namespace

UsbipRead ReceiveUsbipCommand(const StripOptions &options, StripState *state,
                              UsbipSession *session, UsbipAnswer *answer) {
  *answer = UsbipAnswer();
  UsbipCommand command;
  UsbipRead read =
      ReadUsbipCommand(session->socket, &command, &session->outData);
  if (read != UsbipRead::Command)
    return read;
  if (command.command == USBIP_CMD_UNLINK) {
    AnswerUnlink(session, command, answer);
    return read;
  }
  answer->kind = UsbipAnswerKind::RetSubmit;
  answer->seqnum = command.seqnum;
  // The command carries the direction apart from the endpoint number, so the endpoint address is
  // masked to its low four bits for the comparison below.
  answer->in = command.direction == 1;
  if (command.endpoint == 0)
    AnswerControl(options, state, session, command, answer);
  else if (command.endpoint == (USB_INTERRUPT_ENDPOINT & 0x0F) && answer->in &&
           session->strip.identity.interruptEndpoint)
    AnswerInterruptIn(state, session, command, answer);
  else
    answer->status = -EPIPE; // no such endpoint
  return read;
}

bool SendUsbipAnswer(const UsbipSession &session, const UsbipAnswer &answer) {
  switch (answer.kind) {
  case UsbipAnswerKind::None:
    return true;
  case UsbipAnswerKind::RetUnlink:
    return SendRetUnlink(session.socket, answer.seqnum, answer.status);
  case UsbipAnswerKind::RetSubmit:
    return SendRetSubmit(session.socket, answer.seqnum, answer.status,
                         answer.actualLength,
                         answer.in ? answer.data.data() : nullptr);
  }
  return true;
}

void CloseUsbipSession(UsbipSession *session) {
  // The replies have to go out before the socket is closed. Their write errors are ignored, as the
  // connection ends either way.
  for (const PendingUrb &urb : session->pending)
    if (urb.control)
      SendRetSubmit(session->socket, urb.seqnum, -EPROTO, 0, nullptr);
  session->pending.clear();
  close(session->socket);
  session->socket = -1;
}
