#include "nfe/danfe/TNFeDANFeRelatorio.h"

namespace kestrova::nfe {

std::filesystem::path TNFeDANFeRelatorio::GerarPDF(std::string_view) const {
    throw ErroDanfe("DANFE ainda não disponível");
}
std::string TNFeDANFeRelatorio::PDF(std::string_view) const {
    throw ErroDanfe("DANFE ainda não disponível");
}
std::filesystem::path TNFeDANFeRelatorio::GerarPDFEvento(std::string_view, std::string_view) const {
    throw ErroDanfe("relatório de evento ainda não disponível");
}
std::string TNFeDANFeRelatorio::PDFEvento(std::string_view, std::string_view) const {
    throw ErroDanfe("relatório de evento ainda não disponível");
}

} // namespace kestrova::nfe
