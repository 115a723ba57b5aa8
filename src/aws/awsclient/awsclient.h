// The AWS client layer that the service clients (lambda, sts) are built on.
// Its interface is in the headers below, each of its own rank; this header
// names them and brings them all in:
//
//   config.h       Config, the value sessions are made from, and the shared
//                  configuration and credentials files
//   credentials.h  the AWS CLI v2's credential chain and a refreshing cache
//   session.h      Session: configuration, credentials and handler lists
//                  shared by the clients made from it
//   request.h      a request's phases and their named handler lists: build,
//                  sign, send, retry, unmarshal
//   context.h      Context, the typed values that travel with a request
//   documents.h    the small JSON and XML documents services answer with
#ifndef SORVIK_AWS_AWSCLIENT_AWSCLIENT_H_
#define SORVIK_AWS_AWSCLIENT_AWSCLIENT_H_

#include "aws/awsclient/config.h"
#include "aws/awsclient/context.h"
#include "aws/awsclient/credentials.h"
#include "aws/awsclient/documents.h"
#include "aws/awsclient/request.h"
#include "aws/awsclient/session.h"

#endif  // SORVIK_AWS_AWSCLIENT_AWSCLIENT_H_
