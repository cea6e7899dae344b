#pragma once
// A one-part multipart form (libcurl's form list, which the transport takes):
// the part's name, the file name and content type it announces, and the bytes,
// which the form points into and keeps alive. Freed when it goes out of scope;
// get() is null when the form could not be built.
#include <QByteArray>

#include <curl/curl.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class UploadForm {
public:
    UploadForm(const char* partName, const QByteArray& fileName, const QByteArray& bytes,
               const QByteArray& contentType)
        : bytes_(bytes) {
        curl_httppost* last = nullptr;
        if (curl_formadd(&form_, &last, CURLFORM_COPYNAME, partName, CURLFORM_BUFFER, fileName.constData(),
                         CURLFORM_BUFFERPTR, bytes_.constData(), CURLFORM_BUFFERLENGTH,
                         static_cast<long>(bytes_.size()), CURLFORM_CONTENTTYPE, contentType.constData(),
                         CURLFORM_END) != CURL_FORMADD_OK) {
            curl_formfree(form_);
            form_ = nullptr;
        }
    }
    ~UploadForm() { curl_formfree(form_); }
    UploadForm(const UploadForm&) = delete;
    UploadForm& operator=(const UploadForm&) = delete;
    curl_httppost* get() const { return form_; }

private:
    QByteArray bytes_;
    curl_httppost* form_ = nullptr;
};
#pragma GCC diagnostic pop
