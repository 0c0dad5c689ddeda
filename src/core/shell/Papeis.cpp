#include "shell/Papeis.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace kestrova {

namespace {

std::string maiusculas(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool iguaisSemCaixa(std::string_view a, std::string_view b) {
    return maiusculas(a) == maiusculas(b);
}

// Role strings: the invoice role takes "Nota" requests and reads the queue; the other roles
// share the remaining kinds of request files so that no file is taken by two roles at once
// (a correction-letter print request contains "Carta", so it stays with the supervisor, which
// serves the correction letters).
constexpr std::array<DescricaoPapel, 5> kPapeis{{
    {Papel::Principal, "principal", "KESTROVA PRINCIPAL NFE 4.0", "kestrova-principal", "NFE_Kestrova",
     "Consulta^Cancel^Inutiliza^Evento^Status^Restart^Carta"},
    {Papel::Nota, "nota", "Kestrova de Nota - NFE 4.0", "kestrova-nota", "NFE_Kestrova_Nota", "Nota"},
    {Papel::Danfe, "danfe", "KESTROVA DE DANFE 4.0", "kestrova-danfe", "DANFE_Kestrova", "Danfe"},
    {Papel::Email, "email", "KESTROVA DE EMAIL 4.0", "kestrova-email", "EMAIL_Kestrova", "Email"},
    {Papel::Nfce, "nfce", "KESTROVA DE NFC-E 4.0", "kestrova-nfce", "NFCE_Kestrova", "Nfce"},
}};

} // namespace

const std::array<DescricaoPapel, 5>& papeis() {
    return kPapeis;
}

const DescricaoPapel& descricao(Papel papel) {
    for (const auto& d : kPapeis)
        if (d.papel == papel) return d;
    return kPapeis[1];
}

std::optional<Papel> papelPorNome(std::string_view nome) {
    std::string_view semExe = nome;
    if (semExe.size() > 4 && iguaisSemCaixa(semExe.substr(semExe.size() - 4), ".exe"))
        semExe.remove_suffix(4);
    for (const auto& d : kPapeis)
        if (iguaisSemCaixa(semExe, d.nome) || iguaisSemCaixa(semExe, d.executavel) ||
            iguaisSemCaixa(semExe, d.nomeWindows))
            return d.papel;
    return std::nullopt;
}

Papel papelPorExecutavel(std::string_view argv0) {
    auto barra = argv0.find_last_of('/');
    std::string_view base = barra == std::string_view::npos ? argv0 : argv0.substr(barra + 1);
    // Only executable names count here: a program called "nota" is not a member of the family.
    for (const auto& d : kPapeis)
        if (iguaisSemCaixa(base, d.executavel) || iguaisSemCaixa(base, d.nomeWindows) ||
            iguaisSemCaixa(base, std::string(d.nomeWindows) + ".exe"))
            return d.papel;
    return Papel::Nota;
}

bool ehExecutavelDaFamilia(std::string_view argv0) {
    auto barra = argv0.find_last_of('/');
    std::string_view base = barra == std::string_view::npos ? argv0 : argv0.substr(barra + 1);
    for (const auto& d : kPapeis)
        if (iguaisSemCaixa(base, d.executavel)) return true;
    return false;
}

bool processoDaFamilia(int pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string linha((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ehExecutavelDaFamilia(linha.substr(0, linha.find('\0')));
}

bool ehSupervisor(std::string_view titulo) {
    return maiusculas(titulo) == maiusculas(descricao(Papel::Principal).titulo);
}

std::array<std::string, 4> executaveisIrmaos(Papel papel) {
    std::array<std::string, 4> r;
    std::size_t i = 0;
    const std::string proprio = maiusculas(descricao(papel).titulo);
    for (const auto& d : kPapeis)
        if (maiusculas(d.titulo) != proprio && i < r.size()) r[i++] = d.executavel;
    return r;
}

} // namespace kestrova
