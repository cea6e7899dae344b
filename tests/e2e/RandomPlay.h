#pragma once
// Test support: a random play of scripts/scenario made from a seed. The same
// seed makes the same runs on every machine (the generator is the standard's
// 64-bit Mersenne twister, whose output the standard fixes, read without a
// library distribution). Each run is one argument of scripts/scenario, made of
// the headless front end's steps (HeadlessFrontEnd.h): every kind of send, the
// user's deletions of the newest, an in-flight and a received message, of the
// only message of a conversation while the service holds its send's answer,
// recalls, the contact's receipts held and released or overtaking a slowed
// send's answer, the service cut and restored, history pages, received
// bursts and files, sign-outs of each kind, kills at a random moment, in the
// middle of a burst, at a named step of a file's send or in the deletion of
// a conversation's only message, and restarts. A play only asks what a sound engine can
// do in the time of a step: a step that waits for the service is never
// taken while the service is cut or holds the user's stream, and each run
// restores the service before it ends.
#include <QStringList>
#include <QtGlobal>

QStringList randomPlay(quint64 seed);
