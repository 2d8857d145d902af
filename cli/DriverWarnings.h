#pragma once

namespace cli {

// Qt's SQL drivers print English warnings of their own ("QPSQLDriver::rollbackTransaction: Database not
// open") when a server goes away; a command says in German what happened, so from this call on they are
// dropped. Every other warning of the program and of Qt still reaches stderr.
void dropDriverWarnings();

} // namespace cli
