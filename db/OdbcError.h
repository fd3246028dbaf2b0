// OdbcError: the exception of the small ODBC statement layer (OdbcSession, OdbcSelectStream):
// message text, statement text, SQLSTATE and a description of the variable concerned.
#pragma once

#include <stdexcept>
#include <string>

class OdbcError : public std::runtime_error {
  public:
    OdbcError(const std::string& message, std::string statement, std::string sqlState,
              std::string variable)
        : std::runtime_error(message),
          statement_(std::move(statement)),
          sqlState_(std::move(sqlState)),
          variable_(std::move(variable)) {}

    const char* message() const { return what(); }
    const std::string& statement() const { return statement_; }
    const std::string& sqlState() const { return sqlState_; }
    const std::string& variable() const { return variable_; }

  private:
    std::string statement_;
    std::string sqlState_;
    std::string variable_;
};
