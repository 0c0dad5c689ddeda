// kestrova-publica registro
//   --chave-secreta FILE   the maker's secret key (Base64), as "chaves" writes it
//   --id N --at-ativa N --versao V --release R
//   --quem FILE            addressees, one per line ("todos", or CNPJs)
//   --operacao FILE        the operation text (blocks <script>, <copiatxt>, <copiaexe>; or code=text pairs
//                          for an error-code record: --at-ativa 99 --versao 999.99)
//   [--inserir --ini FILE] publishes the record into the update database named by the [AtualizacaoWeb]
//                          section of FILE (Servidor, Porta, Usuario, Senha, Banco, ArquivoCa), with
//                          [--data AAAA-MM-DD] [--descricao TEXT]
// Prints the Base64 signature. The files are taken byte for byte: what is signed is what is stored.
#include "ComandoRegistro.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "infra/crypto/SecretString.h"
#include "infra/mysql/Connection.h"
#include "platform/Installation.h"
#include "update/AssinaturaRegistro.h"
#include "update/ConfigAtualizacao.h"

namespace kestrova::publica {

namespace {

// Printed after each usage error that ComandoRegistro itself detects. main prints kRegistro's own
// help text for --help instead.
const char* const kUso =
    "uso: kestrova-publica registro --chave-secreta ARQ --id N --at-ativa N --versao V --release R\n"
    "                               --quem ARQ --operacao ARQ [--inserir --ini ARQ [--data AAAA-MM-DD]\n"
    "                               [--descricao TEXTO]]\n";

// Opens in binary mode and copies the bytes unchanged, so what is signed matches what is inserted.
// Returns nullopt only when the file cannot be opened, and the caller words the message.
std::optional<std::string> leArquivo(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Accepts only a whole decimal integer with an optional leading minus: "12" gives 12. "", "+5", "
// 7", "12a" and values beyond long long all give nullopt.
std::optional<long long> numero(const std::string& texto) {
    long long n = 0;
    auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), n);
    if (erro != std::errc() || fim != texto.data() + texto.size()) return std::nullopt;
    return n;
}

// Strips only trailing newlines, carriage returns and spaces; leading blanks and tabs stay. For
// example, "abc \r\n" becomes "abc".
std::string apara(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

// Parses and checks the options, fills a RegistroAtualizacao from them and the two files, signs it
// and prints the signature. Only with --inserir does it then connect to the database and store the
// same record.
int ComandoRegistro(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    static const std::set<std::string> comValor = {"--chave-secreta", "--id",       "--at-ativa", "--versao",
                                                   "--release",       "--quem",     "--operacao", "--ini",
                                                   "--data",          "--descricao"};
    std::map<std::string, std::string> opcoes;
    bool inserir = false;
    // --inserir is the only option without a value. Every other word must be in comValor and be
    // followed by one more word, which is taken whatever it looks like. A stray positional word or
    // a trailing valueless option returns 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--inserir") {
            inserir = true;
        } else if (comValor.count(args[i]) && i + 1 < args.size()) {
            opcoes[args[i]] = args[i + 1];
            ++i;
        } else {
            err << "opção desconhecida ou sem valor: " << args[i] << "\n" << kUso;
            return 2;
        }
    }
    for (const char* obrigatoria :
         {"--chave-secreta", "--id", "--at-ativa", "--versao", "--release", "--quem", "--operacao"})
        if (!opcoes.count(obrigatoria)) {
            err << "falta " << obrigatoria << "\n" << kUso;
            return 2;
        }
    // --ini is only required when inserting, while --data and --descricao stay optional in both
    // cases.
    if (inserir && !opcoes.count("--ini")) {
        err << "--inserir pede --ini\n" << kUso;
        return 2;
    }

    update::RegistroAtualizacao r;
    const auto id = numero(opcoes["--id"]), atAtiva = numero(opcoes["--at-ativa"]);
    // --at-ativa may be zero or negative; only --id has to be greater than zero.
    if (!id || *id <= 0 || !atAtiva) {
        err << "--id e --at-ativa são números inteiros (--id maior que zero)\n";
        return 2;
    }
    r.id = *id;
    r.atAtiva = static_cast<int>(*atAtiva);
    r.versao = opcoes["--versao"];
    r.release = opcoes["--release"];
    // An absent --data leaves dataAt empty, and the INSERT then binds a null Param instead of an
    // empty string.
    r.dataAt = opcoes.count("--data") ? opcoes["--data"] : std::string();
    // operator[] gives an empty string when --descricao is absent, so that empty description is
    // what gets signed and stored.
    r.descricao = opcoes["--descricao"];
    // Both files are read before either is checked. When both fail, the message names only --quem.
    const auto quem = leArquivo(opcoes["--quem"]), operacao = leArquivo(opcoes["--operacao"]);
    if (!quem || !operacao) {
        err << "não foi possível ler " << (!quem ? opcoes["--quem"] : opcoes["--operacao"]) << "\n";
        return 1;
    }
    r.memoQuem = *quem;
    r.memoOperacao = *operacao;

    // Signing comes before any database work, and the signature is printed even if the insert
    // later fails with exit code 1.
    try {
        auto lida = leArquivo(opcoes["--chave-secreta"]);
        if (!lida) {
            err << "não foi possível ler a chave secreta " << opcoes["--chave-secreta"] << "\n";
            return 1;
        }
        // Only trailing line ends and spaces are cut from the key, and it reaches AssinaRegistro
        // as a view of the SecretString.
        crypto::SecretString secreta(apara(std::move(*lida)));
        r.assinatura = update::AssinaRegistro(r, secreta.view());
    } catch (const std::exception& e) {
        err << "assinatura: " << e.what() << "\n";
        return 1;
    }
    out << r.assinatura << "\n";
    if (!inserir) return 0;

    try {
        // absolute() makes parent_path() name the settings file's folder even for a bare name such
        // as "x.ini", whose parent would otherwise be empty.
        const std::filesystem::path ini = std::filesystem::absolute(opcoes["--ini"]);
        platform::Installation inst;
        inst.home = ini.parent_path();
        inst.settings = ini::IniFile::load(ini);
        if (!inst.settings.readable()) {
            err << "não foi possível ler " << ini.string() << "\n";
            return 1;
        }
        const auto config = update::LeConfigAtualizacao(inst);
        if (!config.configurado()) {
            err << "[AtualizacaoWeb] de " << ini.string() << " não tem Servidor, Usuario e Banco\n";
            return 1;
        }
        auto conexao = mysql::Connection::open(config.parametros());
        // The nine placeholders bind in column order, with the same field values the signature was
        // computed over.
        conexao.execute(
            "INSERT INTO atualiza_nfe (Id, data_at, descricao, memo_operacao, memo_quem, at_ativa, "
            "versao_at, release_at, assinatura) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {r.id, r.dataAt.empty() ? mysql::Param() : mysql::Param(r.dataAt), r.descricao, r.memoOperacao,
             r.memoQuem, r.atAtiva, r.versao, r.release, r.assinatura});
    } catch (const std::exception& e) {
        err << "publicação: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace kestrova::publica
