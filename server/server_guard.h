// The guard against guessers and refused peers (server_guard.cpp).
#pragma once

// Guessers are refused. Every failed authentication is written to the access log with the peer's
// address; D_LONG_SERVER_GUARD_FAILURE_LIMIT failures from one address within
// D_LONG_SERVER_GUARD_WINDOW_SECONDS lock that address out for D_LONG_SERVER_GUARD_LOCK_SECONDS: its
// connections are closed at once, without reading. The lock is written to the access log once and told
// to the host (an ADDRESS_LOCKED event).
constexpr long D_LONG_SERVER_GUARD_FAILURE_LIMIT = 5;
constexpr long D_LONG_SERVER_GUARD_WINDOW_SECONDS = 10 * 60;
constexpr long D_LONG_SERVER_GUARD_LOCK_SECONDS = 15 * 60;
// Refusals of one address (bad requests, connections of a locked address): the first
// D_LONG_SERVER_GUARD_REFUSAL_BURST of every D_LONG_SERVER_GUARD_REFUSAL_SECONDS are written one by one,
// the rest are counted and written as one entry when the period is over (or the server stops).
constexpr long D_LONG_SERVER_GUARD_REFUSAL_BURST = 5;
constexpr long D_LONG_SERVER_GUARD_REFUSAL_SECONDS = 60;
// Addresses remembered at once; when the table is full the one seen longest ago that is not locked
// makes room.
constexpr long D_LONG_SERVER_GUARD_TABLE_SIZE = 256;

// Records one failed authentication (a command that does not decipher) from the address. 1 when this
// failure locked the address, 0 otherwise. Any thread.
int Server_RecordAuthFailure(const char *pcharAddress);
// 1 while the address is locked out, 0 otherwise. Any thread.
int Server_IsAddressLocked(const char *pcharAddress);
// Whether a refusal from the address may be written to the access log one by one: 1 yes, 0 when it
// has been counted instead. Any thread.
int Server_AdmitRefusalEntry(const char *pcharAddress);
// Records a connection closed beyond a cap of connections: the first of every
// D_LONG_SERVER_GUARD_REFUSAL_SECONDS from an address is written to the access log at once, the rest are
// counted and written as one entry when the period is over (or the server stops). Any thread.
void Server_RecordOverCap(const char *pcharAddress);
// Writes the counts of refusals that were left out, for every address. Any thread.
void Server_FlushRefusalCounts(void);
