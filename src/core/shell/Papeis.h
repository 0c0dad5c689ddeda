#pragma once
// The family of programs built from the same sources: each role has its application title, the
// name of its executable here (links to one binary), the Windows name it replaces, and the role
// string of the request exchange (which request files the role takes).
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

enum class Papel { Principal, Nota, Danfe, Email, Nfce };

struct DescricaoPapel {
    Papel papel;
    const char* nome;        // short name accepted by --role
    const char* titulo;      // application title (compared upper-cased)
    const char* executavel;  // executable name here
    const char* nomeWindows; // executable name of the Windows family, accepted as an alias
    const char* stringPapel; // role string of TfrmFiles ("^"-separated words)
};

/// The five roles in the order of the family table.
const std::array<DescricaoPapel, 5>& papeis();
const DescricaoPapel& descricao(Papel papel);

/// Role from a --role value: the short name, the executable name or the Windows name (with or
/// without ".exe"), compared without regard to case. nullopt when unknown.
std::optional<Papel> papelPorNome(std::string_view nome);

/// Role from how the program was started: the file-name part of argv[0] when it names a role,
/// else the invoice role (the program started under its own name is the invoice issuer).
Papel papelPorExecutavel(std::string_view argv0);

/// Whether the title is the supervisor's (upper-cased comparison).
bool ehSupervisor(std::string_view titulo);

/// Executable names of the roles whose title differs from this one's (upper-cased comparison):
/// the siblings that end when this program ends.
std::array<std::string, 4> executaveisIrmaos(Papel papel);

/// Whether the file-name part of argv[0] is the executable name of one of the roles.
bool ehExecutavelDaFamilia(std::string_view argv0);

/// Whether the running process `pid` was started under a role's executable name. A program ended
/// by a sibling (which is ending the whole family itself) does not end the family again.
bool processoDaFamilia(int pid);

} // namespace kestrova
